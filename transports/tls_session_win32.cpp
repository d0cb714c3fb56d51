// SPDX-License-Identifier: MIT
// TLS on Windows through SChannel (secur32 and crypt32, system DLLs). The handshake and the
// records go over the TCP socket of tcp_socket.h, so the socket stays the one the reader thread
// waits on. SChannel is asked not to judge the server's certificate; this file does, after the
// handshake, with the platform's chain building: with ZELPORT_TLS_CA set, a chain engine whose only
// root store is that file builds the chain, every signature in it verified, and the chain must end
// at a certificate of the file, byte for byte (else at a root the system trusts); the system's SSL
// policy judges it fit for a server; and it must name the host by the rule of certificate_name.h.
// One mutex keeps the reader thread's reads and the application's writes apart.
#include "tls_session.h"

#if defined(ZEL_TLS_SCHANNEL)

#include "certificate_name.h"
#include "tls_settings.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// Room for the largest TLS record with its header and trailer, with some to spare.
constexpr size_t kRecordRoom = 16384 + 2048 + 512;
// The content type of a TLS record that carries an alert (before TLS 1.3 hides it).
constexpr uint8_t kAlertRecord = 0x15;

struct TlsSession {
  CredHandle credentials{};
  bool haveCredentials = false;
  CtxtHandle context{};
  bool haveContext = false;
  PCCERT_CONTEXT clientCertificate = nullptr;
  std::wstring keyContainer;  // the client key's container while the handshake needs it
  SecPkgContext_StreamSizes sizes{};
  std::mutex use;
  // Received bytes: [0, plainEnd) is decrypted data of which [plainAt, plainEnd) is still to be
  // handed out; [extraAt, extraAt + extraLength) are received bytes not yet decrypted.
  std::vector<uint8_t> incoming;
  size_t plainAt = 0, plainEnd = 0, extraAt = 0, extraLength = 0;
  std::vector<uint8_t> outgoing;
  bool certificateAsked = false;  // the server asked for a client certificate, or one was presented
  bool dataSeen = false;
  bool ended = false;  // the server ended the session behind data still to be handed out
  TcpSocket* link = nullptr;
  TlsFailure endReason = TlsFailure::Closed;
};

namespace {

using Clock = std::chrono::steady_clock;

bool ReadFileBytes(const char* path, std::string& text) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  char chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

// The PEM blocks of `text` whose label is one of `labels`, decoded, in file order.
std::vector<std::vector<BYTE>> PemBlocks(const std::string& text, std::initializer_list<const char*> labels) {
  std::vector<std::vector<BYTE>> blocks;
  size_t at = 0;
  while ((at = text.find("-----BEGIN ", at)) != std::string::npos) {
    const size_t labelAt = at + 11;
    const size_t labelEnd = text.find("-----", labelAt);
    if (labelEnd == std::string::npos) break;
    const std::string label = text.substr(labelAt, labelEnd - labelAt);
    const size_t end = text.find("-----END " + label + "-----", labelEnd);
    if (end == std::string::npos) break;
    const size_t blockEnd = end + 14 + label.size();
    const bool wanted = std::any_of(labels.begin(), labels.end(), [&](const char* l) { return label == l; });
    if (wanted) {
      DWORD size = 0;
      const DWORD length = static_cast<DWORD>(blockEnd - at);
      if (CryptStringToBinaryA(text.data() + at, length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                               nullptr) &&
          size > 0) {
        std::vector<BYTE> der(size);
        if (CryptStringToBinaryA(text.data() + at, length, CRYPT_STRING_BASE64HEADER, der.data(), &size,
                                 nullptr, nullptr)) {
          der.resize(size);
          blocks.push_back(std::move(der));
        }
      }
    }
    at = blockEnd;
  }
  return blocks;
}

// A store in memory holding the certificates of the PEM file at `path`; null when it holds none.
HCERTSTORE LoadCertificates(const char* path) {
  std::string text;
  if (!ReadFileBytes(path, text)) return nullptr;
  const auto blocks = PemBlocks(text, {"CERTIFICATE", "TRUSTED CERTIFICATE"});
  if (blocks.empty()) return nullptr;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (store == nullptr) return nullptr;
  for (const auto& der : blocks) {
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                          static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, nullptr)) {
      CertCloseStore(store, 0);
      return nullptr;
    }
  }
  return store;
}

// One DER element at `at`: its tag, and where its contents start and end; false when malformed.
bool DerElement(const std::vector<BYTE>& der, size_t at, BYTE& tag, size_t& contents, size_t& end) {
  if (at + 2 > der.size()) return false;
  tag = der[at];
  size_t length = der[at + 1];
  contents = at + 2;
  if (length & 0x80) {
    const size_t bytes = length & 0x7F;
    if (bytes == 0 || bytes > 3 || contents + bytes > der.size()) return false;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = length << 8 | der[contents++];
  }
  end = contents + length;
  return end <= der.size();
}

// The RSA key inside a PKCS #8 key (SEQUENCE { version, SEQUENCE { algorithm, parameters },
// OCTET STRING key }); a PKCS #1 key as it is; empty for a key of another kind, with `otherKind`
// set when the key is well formed but not RSA (an EC key, say).
std::vector<BYTE> RsaPrivateKey(const std::vector<BYTE>& der, bool& otherKind) {
  static const BYTE kRsaAlgorithm[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
  otherKind = false;
  BYTE tag = 0;
  size_t contents = 0, end = 0;
  if (!DerElement(der, 0, tag, contents, end) || tag != 0x30) return {};
  size_t versionContents = 0, versionEnd = 0;
  if (!DerElement(der, contents, tag, versionContents, versionEnd) || tag != 0x02) return {};
  size_t algorithmContents = 0, algorithmEnd = 0;
  if (!DerElement(der, versionEnd, tag, algorithmContents, algorithmEnd)) return {};
  if (tag == 0x02) return der;  // PKCS #1: the second element is the modulus
  if (tag != 0x30) return {};
  if (algorithmEnd - algorithmContents < sizeof kRsaAlgorithm ||
      std::memcmp(der.data() + algorithmContents, kRsaAlgorithm, sizeof kRsaAlgorithm) != 0) {
    otherKind = true;
    return {};
  }
  size_t keyContents = 0, keyEnd = 0;
  if (!DerElement(der, algorithmEnd, tag, keyContents, keyEnd) || tag != 0x04) return {};
  return {der.begin() + static_cast<std::ptrdiff_t>(keyContents),
          der.begin() + static_cast<std::ptrdiff_t>(keyEnd)};
}

// The CryptoAPI blob of an RSA private key given as PKCS #8 or PKCS #1 DER; empty for other keys.
std::vector<BYTE> RsaKeyBlob(const std::vector<BYTE>& der, bool& otherKind) {
  std::vector<BYTE> rsa = RsaPrivateKey(der, otherKind);
  std::vector<BYTE> blob;
  DWORD blobSize = 0;
  if (!rsa.empty() &&
      CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, PKCS_RSA_PRIVATE_KEY, rsa.data(),
                          static_cast<DWORD>(rsa.size()), 0, nullptr, nullptr, &blobSize)) {
    blob.resize(blobSize);
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, PKCS_RSA_PRIVATE_KEY, rsa.data(),
                             static_cast<DWORD>(rsa.size()), 0, nullptr, blob.data(), &blobSize))
      blob.clear();
  }
  if (!rsa.empty()) SecureZeroMemory(rsa.data(), rsa.size());
  return blob;
}

// The key container of this client key: a name of its own, removed once the handshake is over.
std::wstring NewContainerName() {
  static std::atomic<unsigned> counter{0};
  return L"zelport-tls-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
}

void DeleteContainer(std::wstring& name) {
  if (name.empty()) return;
  HCRYPTPROV gone = 0;
  (void)CryptAcquireContextW(&gone, name.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
  name.clear();
}

// The certificate of ZELPORT_TLS_CERT with the key of ZELPORT_TLS_KEY (or of the same file)
// attached for SChannel: the key is imported into a key container of its own. SChannel takes the
// key from a CryptoAPI RSA container (wine's reads nothing else), so only RSA keys are presented;
// another kind of key (EC, as openssl makes by default) is named as such.
TlsFailure LoadClientCertificate(TlsSession& session, const char* certificatePath, const char* keyPath) {
  constexpr TlsFailure kUnusable = TlsFailure::ClientCertificateUnusable;
  std::string certificateText, keyText;
  if (!ReadFileBytes(certificatePath, certificateText)) return kUnusable;
  if (!ReadFileBytes(keyPath != nullptr ? keyPath : certificatePath, keyText)) return kUnusable;
  const auto certificates = PemBlocks(certificateText, {"CERTIFICATE"});
  auto keys = PemBlocks(keyText, {"PRIVATE KEY", "RSA PRIVATE KEY"});
  auto ecKeys = PemBlocks(keyText, {"EC PRIVATE KEY"});
  SecureZeroMemory(keyText.data(), keyText.size());
  for (auto& key : ecKeys) SecureZeroMemory(key.data(), key.size());
  if (keys.empty() && !ecKeys.empty()) return TlsFailure::ClientKeyTypeUnsupported;
  if (certificates.empty() || keys.empty()) return kUnusable;
  bool otherKind = false;
  std::vector<BYTE> blob = RsaKeyBlob(keys.front(), otherKind);
  for (auto& key : keys) SecureZeroMemory(key.data(), key.size());
  if (otherKind) return TlsFailure::ClientKeyTypeUnsupported;
  if (blob.empty()) return kUnusable;
  session.clientCertificate = CertCreateCertificateContext(X509_ASN_ENCODING, certificates.front().data(),
                                                           static_cast<DWORD>(certificates.front().size()));
  if (session.clientCertificate == nullptr) return kUnusable;

  session.keyContainer = NewContainerName();
  HCRYPTPROV provider = 0;
  HCRYPTKEY key = 0;
  bool ok = CryptAcquireContextW(&provider, session.keyContainer.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                 CRYPT_NEWKEYSET) != FALSE;
  // SChannel may need to export the key to use it (wine's does).
  ok =
      ok && CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0, CRYPT_EXPORTABLE, &key);
  SecureZeroMemory(blob.data(), blob.size());
  if (ok) {
    // The certificate and the key must belong together.
    CERT_PUBLIC_KEY_INFO* imported = nullptr;
    DWORD size = 0;
    if (!CryptExportPublicKeyInfo(provider, AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &size)) {
      ok = false;
    } else {
      std::vector<BYTE> room(size);
      imported = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(room.data());
      ok = CryptExportPublicKeyInfo(provider, AT_KEYEXCHANGE, X509_ASN_ENCODING, imported, &size) &&
           CertComparePublicKeyInfo(X509_ASN_ENCODING, imported,
                                    &session.clientCertificate->pCertInfo->SubjectPublicKeyInfo);
    }
  }
  if (key != 0) CryptDestroyKey(key);
  if (provider != 0) CryptReleaseContext(provider, 0);
  if (!ok) return kUnusable;
  CRYPT_KEY_PROV_INFO where{};
  where.pwszContainerName = const_cast<wchar_t*>(session.keyContainer.c_str());
  where.pwszProvName = const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W);
  where.dwProvType = PROV_RSA_AES;
  where.dwKeySpec = AT_KEYEXCHANGE;
  return CertSetCertificateContextProperty(session.clientCertificate, CERT_KEY_PROV_INFO_PROP_ID, 0, &where)
             ? TlsFailure::None
             : kUnusable;
}

bool AcquireCredentials(TlsSession& session, const TlsSettings& settings, TlsFailure& failure) {
  const char* certificate = settings.certificate;
  const char* key = settings.key;
  if (certificate != nullptr || key != nullptr) {
    // A key without a certificate presents nothing; a certificate without a key takes its key
    // from the same file (one PEM holding both).
    failure = certificate == nullptr ? TlsFailure::ClientCertificateUnusable
                                     : LoadClientCertificate(session, certificate, key);
    if (failure != TlsFailure::None) return false;
    session.certificateAsked = true;
  }
  SCHANNEL_CRED wanted{};
  wanted.dwVersion = SCHANNEL_CRED_VERSION;
  wanted.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
  wanted.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  if (session.clientCertificate != nullptr) {
    wanted.cCreds = 1;
    wanted.paCred = &session.clientCertificate;
  }
  TimeStamp expiry{};
  if (AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr,
                                &wanted, nullptr, nullptr, &session.credentials, &expiry) != SEC_E_OK) {
    failure =
        session.clientCertificate != nullptr ? TlsFailure::ClientCertificateUnusable : TlsFailure::Failed;
    return false;
  }
  session.haveCredentials = true;
  return true;
}

// --- the server's certificate ---

// A DNS name of the certificate against the host, by the rule of certificate_name.h; a name
// that is not plain ASCII matches nothing.
bool DnsNameMatches(const wchar_t* pattern, const std::string& host) {
  std::string name;
  for (const wchar_t* c = pattern; *c != L'\0'; ++c) {
    if (*c > 0x7E || *c < 0x21) return false;
    name.push_back(static_cast<char>(*c));
  }
  return DnsNameMatchesHost(name, host);
}

// The host's address bytes when it is a numeric address (4 or 16), else empty.
std::vector<BYTE> NumericAddress(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    const auto* bytes = reinterpret_cast<const BYTE*>(&v4);
    return {bytes, bytes + 4};
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    const auto* bytes = reinterpret_cast<const BYTE*>(&v6);
    return {bytes, bytes + 16};
  }
  return {};
}

bool NameMatches(PCCERT_CONTEXT certificate, const char* host) {
  const CERT_EXTENSION* extension = CertFindExtension(
      szOID_SUBJECT_ALT_NAME2, certificate->pCertInfo->cExtension, certificate->pCertInfo->rgExtension);
  if (extension == nullptr) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
    return false;
  const std::vector<BYTE> address = NumericAddress(host);
  bool matched = false;
  for (DWORD i = 0; i < names->cAltEntry && !matched; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    if (address.empty() && entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
      matched = DnsNameMatches(entry.pwszDNSName, host);
    } else if (!address.empty() && entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
      matched = entry.IPAddress.cbData == address.size() &&
                std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0;
    }
  }
  LocalFree(names);
  return matched;
}

// The SSL policy's flag that leaves the name to NameMatches (wininet.h's
// SECURITY_FLAG_IGNORE_CERT_CN_INVALID, which that header would bring in with all of WinINet).
constexpr DWORD kIgnoreNameCheck = 0x00001000;

// CERT_CHAIN_ENGINE_CONFIG as Windows 8 and later (and wine) define it: a platform honours
// hExclusiveRoot only when cbSize says the structure is this long. The headers built against
// (Windows 7) end it before dwExclusiveFlags.
struct ChainEngineConfig {
  DWORD cbSize;
  HCERTSTORE hRestrictedRoot;
  HCERTSTORE hRestrictedTrust;
  HCERTSTORE hRestrictedOther;
  DWORD cAdditionalStore;
  HCERTSTORE* rghAdditionalStore;
  DWORD dwFlags;
  DWORD dwUrlRetrievalTimeout;
  DWORD MaximumCachedCertificates;
  DWORD CycleDetectionModulus;
  HCERTSTORE hExclusiveRoot;
  HCERTSTORE hExclusiveTrustedPeople;
  DWORD dwExclusiveFlags;
};

// A chain engine whose only trusted roots are the certificates of `authorities`; null when the
// platform makes none.
HCERTCHAINENGINE ExclusiveEngine(HCERTSTORE authorities) {
  ChainEngineConfig config{};
  config.hExclusiveRoot = authorities;
  HCERTCHAINENGINE engine = nullptr;
  // The long form first; Windows 7 knows only the form without dwExclusiveFlags.
  for (const DWORD size : {static_cast<DWORD>(sizeof(ChainEngineConfig)),
                           static_cast<DWORD>(offsetof(ChainEngineConfig, dwExclusiveFlags))}) {
    config.cbSize = size;
    if (CertCreateCertificateChainEngine(reinterpret_cast<CERT_CHAIN_ENGINE_CONFIG*>(&config), &engine))
      return engine;
  }
  return nullptr;
}

// Whether `store` holds `certificate` itself, byte for byte (not merely one with its issuer and
// serial number, which anybody can copy into a certificate of their own).
bool HoldsExactly(HCERTSTORE store, PCCERT_CONTEXT certificate) {
  PCCERT_CONTEXT candidate = nullptr;
  while ((candidate = CertEnumCertificatesInStore(store, candidate)) != nullptr) {
    if (candidate->cbCertEncoded == certificate->cbCertEncoded &&
        std::memcmp(candidate->pbCertEncoded, certificate->pbCertEncoded, certificate->cbCertEncoded) == 0) {
      CertFreeCertificateContext(candidate);
      return true;
    }
  }
  return false;
}

// Whether the chain the engine built holds: no error in its trust status (a signature that does
// not verify, an untrusted or missing root, an expired certificate, a wrong usage), each
// certificate's signature verified against the next one's key once more here, and, with a CA
// file, its last certificate one of that file's.
bool ChainHolds(PCCERT_CHAIN_CONTEXT chain, HCERTSTORE authorities) {
  if (chain->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR || chain->cChain != 1) return false;
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  if (simple->cElement == 0) return false;
  for (DWORD i = 0; i + 1 < simple->cElement; ++i) {
    if (!CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                           const_cast<CERT_CONTEXT*>(simple->rgpElement[i]->pCertContext),
                                           CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                           const_cast<CERT_CONTEXT*>(simple->rgpElement[i + 1]->pCertContext),
                                           0, nullptr))
      return false;
  }
  return authorities == nullptr ||
         HoldsExactly(authorities, simple->rgpElement[simple->cElement - 1]->pCertContext);
}

// Whether the chain the server presented ends where it must, is fit for a server and names the
// host.
TlsFailure CheckServerCertificate(TlsSession& session, const TlsSettings& settings, const char* host) {
  PCCERT_CONTEXT served = nullptr;
  if (QueryContextAttributesA(&session.context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &served) != SEC_E_OK ||
      served == nullptr)
    return TlsFailure::Untrusted;
  HCERTSTORE authorities = nullptr;
  HCERTCHAINENGINE engine = nullptr;  // null: the system's engine and roots
  TlsFailure verdict = TlsFailure::None;
  if (settings.caFile != nullptr) {
    authorities = LoadCertificates(settings.caFile);
    if (authorities == nullptr) verdict = TlsFailure::CaUnusable;
    if (authorities != nullptr && (engine = ExclusiveEngine(authorities)) == nullptr)
      verdict = TlsFailure::Failed;
  }
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (verdict == TlsFailure::None) {
    LPSTR serverUse = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = &serverUse;
    // Intermediates come from what the server sent; nothing is fetched from the network.
    if (!CertGetCertificateChain(engine, served, nullptr, served->hCertStore, &parameters,
                                 CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, &chain) ||
        !ChainHolds(chain, authorities))
      verdict = TlsFailure::Untrusted;
  }
  if (verdict == TlsFailure::None) {
    // The system's checks for a server certificate, unknown roots refused; the name is checked below.
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA extra{};
    extra.cbSize = sizeof extra;
    extra.dwAuthType = AUTHTYPE_SERVER;
    extra.fdwChecks = kIgnoreNameCheck;
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &extra;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) ||
        status.dwError != 0)
      verdict = TlsFailure::Untrusted;
  }
  if (verdict == TlsFailure::None && !NameMatches(served, host)) verdict = TlsFailure::NameMismatch;
  if (chain != nullptr) CertFreeCertificateChain(chain);
  if (engine != nullptr) CertFreeCertificateChainEngine(engine);
  if (authorities != nullptr) CertCloseStore(authorities, 0);
  CertFreeCertificateContext(served);
  return verdict;
}

// --- the handshake ---

constexpr DWORD kContextRequests = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                   ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                   ISC_REQ_MANUAL_CRED_VALIDATION | ISC_REQ_USE_SUPPLIED_CREDS;

// Sends what SChannel produced and frees it; false when sending failed.
bool SendToken(TcpSocket& link, SecBuffer& token) {
  bool sent = true;
  if (token.pvBuffer != nullptr) {
    if (token.cbBuffer > 0) sent = SendAll(link, static_cast<const uint8_t*>(token.pvBuffer), token.cbBuffer);
    FreeContextBuffer(token.pvBuffer);
    token.pvBuffer = nullptr;
  }
  return sent;
}

// A refused handshake: the server turned the client certificate (or its absence) away when it
// asked for one, else some other failure.
TlsFailure Refused(const TlsSession& session) {
  return session.certificateAsked ? TlsFailure::ClientCertificateRefused : TlsFailure::Failed;
}

TlsFailure Handshake(TlsSession& session, const TlsSettings& settings, TcpSocket& link, const char* host,
                     Clock::time_point deadline) {
  std::vector<uint8_t>& buffer = session.incoming;
  size_t held = 0;
  bool firstCall = true;
  bool needMore = false;
  bool anyReceived = false;
  for (;;) {
    if (needMore) {
      if (held == buffer.size()) return TlsFailure::Failed;
      const int32_t got =
          ReceiveSome(link, buffer.data() + held, static_cast<uint32_t>(buffer.size() - held));
      if (got < 0) return anyReceived ? Refused(session) : TlsFailure::Closed;
      if (got == 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return TlsFailure::NoAnswer;
        const WaitResult waited = WaitReceivable(link, kNoEvent, static_cast<uint32_t>(left));
        if (waited == kWaitTimedOut) return TlsFailure::NoAnswer;
        if (waited != kWaitReadable) return anyReceived ? Refused(session) : TlsFailure::Closed;
        continue;
      }
      // A TLS server answers with a handshake record or an alert; anything else is not TLS.
      if (!anyReceived && buffer[0] != 0x16 && buffer[0] != 0x15) return TlsFailure::NotTls;
      anyReceived = true;
      held += static_cast<size_t>(got);
      needMore = false;
    }
    SecBuffer input[2] = {{static_cast<unsigned long>(held), SECBUFFER_TOKEN, buffer.data()},
                          {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inputDescription{SECBUFFER_VERSION, 2, input};
    SecBuffer output[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_ALERT, nullptr}};
    SecBufferDesc outputDescription{SECBUFFER_VERSION, 2, output};
    unsigned long granted = 0;
    const SECURITY_STATUS status = InitializeSecurityContextA(
        &session.credentials, firstCall ? nullptr : &session.context, const_cast<char*>(host),
        kContextRequests, 0, 0, firstCall ? nullptr : &inputDescription, 0,
        firstCall ? &session.context : nullptr, &outputDescription, &granted, nullptr);
    if (firstCall && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) session.haveContext = true;
    firstCall = false;
    const bool sent = SendToken(link, output[0]);
    if (output[1].pvBuffer != nullptr) FreeContextBuffer(output[1].pvBuffer);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      needMore = true;
      continue;
    }
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      // The server asks for a certificate and none is set: go on without one and let it decide.
      session.certificateAsked = true;
      continue;
    }
    if (!sent) return TlsFailure::Closed;
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED)
      return status == SEC_E_INVALID_TOKEN && !anyReceived ? TlsFailure::NotTls : Refused(session);
    // What SChannel did not take stays for the next call (or, once done, for the first records).
    if (input[1].BufferType == SECBUFFER_EXTRA && input[1].cbBuffer > 0 && input[1].cbBuffer <= held) {
      std::memmove(buffer.data(), buffer.data() + held - input[1].cbBuffer, input[1].cbBuffer);
      held = input[1].cbBuffer;
    } else if (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK) {
      held = 0;
    }
    if (status == SEC_E_OK) {
      session.extraAt = 0;
      session.extraLength = held;
      return CheckServerCertificate(session, settings, host);
    }
    needMore = held == 0;
  }
}

// --- the records ---

// Decrypts the first record of the received bytes in place. OK with [plainAt, plainEnd) set (it
// may be empty), SEC_E_INCOMPLETE_MESSAGE when the record is not all there, or SChannel's answer.
SECURITY_STATUS DecryptOne(TlsSession& session) {
  uint8_t* start = session.incoming.data() + session.extraAt;
  SecBuffer buffers[4] = {{static_cast<unsigned long>(session.extraLength), SECBUFFER_DATA, start},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
  const SECURITY_STATUS status = DecryptMessage(&session.context, &description, 0, nullptr);
  if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) return status;
  session.plainAt = session.plainEnd = 0;
  size_t extraLength = 0;
  const uint8_t* extra = nullptr;
  for (const SecBuffer& buffer : buffers) {
    if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0) {
      session.plainAt = static_cast<size_t>(static_cast<uint8_t*>(buffer.pvBuffer) - session.incoming.data());
      session.plainEnd = session.plainAt + buffer.cbBuffer;
    } else if (buffer.BufferType == SECBUFFER_EXTRA && buffer.cbBuffer > 0) {
      extraLength = buffer.cbBuffer;
      extra = start + session.extraLength - extraLength;
    }
  }
  session.extraAt = extra != nullptr ? static_cast<size_t>(extra - session.incoming.data()) : 0;
  session.extraLength = extraLength;
  if (status == SEC_I_RENEGOTIATE) {
    // A message of the handshake protocol after the handshake (a session ticket, a key update):
    // SChannel takes it through the handshake call and may have something to send back.
    SecBuffer input[2] = {{static_cast<unsigned long>(session.extraLength), SECBUFFER_TOKEN,
                           session.incoming.data() + session.extraAt},
                          {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inputDescription{SECBUFFER_VERSION, 2, input};
    SecBuffer output[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outputDescription{SECBUFFER_VERSION, 1, output};
    unsigned long granted = 0;
    const SECURITY_STATUS again =
        InitializeSecurityContextA(&session.credentials, &session.context, nullptr, kContextRequests, 0, 0,
                                   &inputDescription, 0, nullptr, &outputDescription, &granted, nullptr);
    if (output[0].pvBuffer != nullptr) FreeContextBuffer(output[0].pvBuffer);
    if (again != SEC_E_OK && again != SEC_I_CONTINUE_NEEDED) return again;
    if (input[1].BufferType == SECBUFFER_EXTRA && input[1].cbBuffer > 0) {
      session.extraAt += session.extraLength - input[1].cbBuffer;
      session.extraLength = input[1].cbBuffer;
    } else {
      session.extraLength = 0;
    }
  }
  return SEC_E_OK;
}

// Moves the undecrypted bytes to the front, making room behind them.
void Compact(TlsSession& session) {
  if (session.extraAt > 0 && session.extraLength > 0)
    std::memmove(session.incoming.data(), session.incoming.data() + session.extraAt, session.extraLength);
  session.extraAt = 0;
  session.plainAt = session.plainEnd = 0;
}

// Decrypts received records until there is data to hand out or only part of a record is left.
// False when the session ended (endReason says why).
bool DecryptBuffered(TlsSession& session) {
  while (session.plainAt == session.plainEnd && session.extraLength > 0) {
    const uint8_t recordType = session.incoming[session.extraAt];
    const SECURITY_STATUS status = DecryptOne(session);
    if (status == SEC_E_INCOMPLETE_MESSAGE) return true;
    // The server's close_notify. SChannel reports it as SEC_I_CONTEXT_EXPIRED; wine's reports it as
    // an alert record that decrypted to nothing (any other alert fails the decrypt there). A TLS
    // 1.3 record hides its type, so there only the connection's end ends the session under wine.
    const bool emptyAlert =
        status == SEC_E_OK && recordType == kAlertRecord && session.plainAt == session.plainEnd;
    if (status == SEC_I_CONTEXT_EXPIRED || emptyAlert) {
      session.endReason = TlsFailure::Closed;
      return false;
    }
    if (status != SEC_E_OK) {
      // An alert before any data: the server refused the session after the handshake, as a TLS
      // 1.3 server does with a client certificate it does not admit.
      session.endReason = session.dataSeen ? TlsFailure::Closed : Refused(session);
      return false;
    }
    if (session.plainEnd > session.plainAt) session.dataSeen = true;
  }
  return true;
}

}  // namespace

TlsSession* StartTls(TcpSocket& link, const char* host, uint32_t timeoutMs, TlsFailure& failure) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // The name SChannel sends as the server name indication, and the one NameMatches compares.
  std::string_view checked;
  if (!HostNameToCheck(host, checked)) {
    failure = TlsFailure::HostNotAName;
    return nullptr;
  }
  const std::string name(checked);
  failure = TlsFailure::Failed;
  auto* session = new (std::nothrow) TlsSession;
  if (session == nullptr) return nullptr;
  session->link = &link;
  try {
    session->incoming.resize(kRecordRoom * 2);
  } catch (const std::bad_alloc&) {
    EndTls(session);
    return nullptr;
  }
  TlsSettings settings;
  if (!ReadTlsSettings(settings, failure) || !AcquireCredentials(*session, settings, failure)) {
    EndTls(session);
    return nullptr;
  }
  failure = Handshake(*session, settings, link, name.c_str(), deadline);
  // The key stays in SChannel's hands; its container is not needed any more.
  DeleteContainer(session->keyContainer);
  if (failure == TlsFailure::None &&
      QueryContextAttributesA(&session->context, SECPKG_ATTR_STREAM_SIZES, &session->sizes) != SEC_E_OK)
    failure = TlsFailure::Failed;
  if (failure == TlsFailure::None) {
    try {
      session->outgoing.resize(session->sizes.cbHeader + session->sizes.cbMaximumMessage +
                               session->sizes.cbTrailer);
    } catch (const std::bad_alloc&) {
      failure = TlsFailure::Failed;
    }
  }
  if (failure != TlsFailure::None) {
    EndTls(session);
    return nullptr;
  }
  // Records that came with the end of the handshake are decrypted now, so that the reader's
  // first wait sees them.
  if (!DecryptBuffered(*session)) {
    session->extraLength = 0;
    session->ended = true;
  }
  return session;
}

int32_t TlsReceive(TlsSession& session, uint8_t* buffer, uint32_t capacity) {
  std::lock_guard<std::mutex> guard(session.use);
  for (;;) {
    if (session.plainAt < session.plainEnd) {
      const size_t count = std::min<size_t>(capacity, session.plainEnd - session.plainAt);
      std::memcpy(buffer, session.incoming.data() + session.plainAt, count);
      session.plainAt += count;
      // Leave no whole record undecrypted behind the data handed out: the socket would not show it.
      if (session.plainAt == session.plainEnd && !DecryptBuffered(session)) {
        session.extraLength = 0;
        session.ended = true;
      }
      return static_cast<int32_t>(count);
    }
    if (session.ended) return -1;
    Compact(session);
    if (session.extraLength == session.incoming.size()) {
      session.endReason = TlsFailure::Failed;
      return -1;
    }
    const int32_t got = ReceiveSome(*session.link, session.incoming.data() + session.extraLength,
                                    static_cast<uint32_t>(session.incoming.size() - session.extraLength));
    if (got <= 0) {
      if (got < 0) session.endReason = session.dataSeen ? TlsFailure::Closed : Refused(session);
      return got;
    }
    session.extraLength += static_cast<size_t>(got);
    if (!DecryptBuffered(session)) return -1;
    if (session.plainAt == session.plainEnd) return 0;  // only part of a record so far
  }
}

bool TlsSend(TlsSession& session, const uint8_t* bytes, size_t length) {
  std::lock_guard<std::mutex> guard(session.use);
  const SecPkgContext_StreamSizes& sizes = session.sizes;
  size_t done = 0;
  while (done < length) {
    const size_t chunk = std::min<size_t>(length - done, sizes.cbMaximumMessage);
    uint8_t* record = session.outgoing.data();
    std::memcpy(record + sizes.cbHeader, bytes + done, chunk);
    SecBuffer buffers[4] = {{sizes.cbHeader, SECBUFFER_STREAM_HEADER, record},
                            {static_cast<unsigned long>(chunk), SECBUFFER_DATA, record + sizes.cbHeader},
                            {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record + sizes.cbHeader + chunk},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
    if (EncryptMessage(&session.context, 0, &description, 0) != SEC_E_OK) return false;
    const size_t total = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
    if (!SendAll(*session.link, record, total)) return false;
    done += chunk;
  }
  return true;
}

bool TlsHasBuffered(TlsSession& session) {
  std::lock_guard<std::mutex> guard(session.use);
  return session.plainAt < session.plainEnd || session.ended;
}

TlsFailure TlsEndReason(TlsSession& session) {
  std::lock_guard<std::mutex> guard(session.use);
  return session.endReason;
}

void EndTls(TlsSession* session) {
  if (session == nullptr) return;
  if (session->haveContext) DeleteSecurityContext(&session->context);
  if (session->haveCredentials) FreeCredentialsHandle(&session->credentials);
  if (session->clientCertificate != nullptr) CertFreeCertificateContext(session->clientCertificate);
  DeleteContainer(session->keyContainer);
  if (!session->incoming.empty()) SecureZeroMemory(session->incoming.data(), session->incoming.size());
  if (!session->outgoing.empty()) SecureZeroMemory(session->outgoing.data(), session->outgoing.size());
  delete session;
}

}  // namespace zel

#endif
