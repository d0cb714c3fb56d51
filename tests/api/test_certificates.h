// SPDX-License-Identifier: MIT
// Certificates for the TLS tests, made afresh with the openssl program in a temporary folder (no
// key is ever checked in) the way docs/lab.md tells a lab to make them: a lab CA, the server's
// certificate for localhost and 127.0.0.1, one for another name, engineers' client certificates
// (RSA, which every platform presents), a second CA nobody trusts; and what an attacker would
// bring: a forged CA with the lab CA's subject and serial number but a key of its own, a server
// certificate it signed, and one that names the host only in its subject's common name. The
// folder is removed with the object.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace zel::test {

class TestCertificates {
 public:
  TestCertificates() {
    char folder[] = "/tmp/zel-tls-XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    folder_ = folder;
    ready_ =
        MakeCa("ca", "zelport test lab CA") && MakeCa("rogue-ca", "another lab CA") &&
        Issue("ca", "server", "localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1", "serverAuth") &&
        Issue("ca", "elsewhere", "elsewhere.invalid", "subjectAltName=DNS:elsewhere.invalid", "serverAuth") &&
        Issue("ca", "engineer1", "engineer1", "subjectAltName=DNS:engineer1", "clientAuth", "rsa:2048") &&
        Issue("rogue-ca", "impostor", "engineer1", "subjectAltName=DNS:engineer1", "clientAuth") &&
        Issue("ca", "common-name-only", "localhost", "", "serverAuth") && Forge("ca", "forged-ca") &&
        Issue("forged-ca", "forged", "localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1",
              "serverAuth") &&
        Run("cat forged-ca.crt >> forged.crt") && Admit("engineer1") && ServerFolder("server") &&
        ServerFolder("elsewhere") && ServerFolder("common-name-only") && ServerFolder("forged");
  }
  ~TestCertificates() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // False when the openssl program is missing or failed.
  bool Ready() const { return ready_; }
  // NAME.crt and NAME.key: ca, rogue-ca, server, elsewhere, engineer1, impostor, forged-ca,
  // forged (its .crt holds forged-ca too, as a server sends its chain), common-name-only.
  std::string File(const std::string& name) const { return folder_ + "/" + name; }
  // A folder with server.crt and server.key as ser2net's TLS configuration names them, holding
  // the certificate `name` (server: for localhost and 127.0.0.1; elsewhere: for another name;
  // forged, common-name-only).
  std::string ServerFolderOf(const std::string& name) const { return folder_ + "/served-" + name; }
  // ser2net's authdir: a directory per admitted common name, holding the lab CA.
  std::string AuthFolder() const { return folder_ + "/auth"; }

 private:
  bool Run(const std::string& command) const {
    return std::system(("cd '" + folder_ + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
  }

  bool MakeCa(const std::string& name, const std::string& subject) const {
    return Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -keyout " +
               name + ".key -out " + name + ".crt -subj '/CN=" + subject + "'");
  }

  // A self-signed CA with the subject and serial number of `genuine`, on a key of its own.
  bool Forge(const std::string& genuine, const std::string& name) const {
    return Run("serial=$(openssl x509 -in " + genuine + ".crt -noout -serial | cut -d= -f2) && " +
               "subject=$(openssl x509 -in " + genuine +
               ".crt -noout -subject -nameopt compat | sed 's/^subject=//') && " +
               "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -keyout " +
               name + ".key -out " + name + ".crt -subj \"$subject\" -set_serial 0x$serial") &&
           Run("[ \"$(openssl x509 -in " + genuine +
               ".crt -noout -serial -subject)\" = \"$(openssl x509 -in " + name +
               ".crt -noout -serial -subject)\" ]");
  }

  // `key` is what openssl req -newkey takes: P-256 unless said otherwise.
  bool Issue(const std::string& ca, const std::string& name, const std::string& commonName,
             const std::string& altNames, const std::string& usage, const std::string& key = "") const {
    std::ofstream(File(name + ".ext"))
        << altNames << "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
        << "extendedKeyUsage=" << usage << "\n";
    const std::string newKey = key.empty() ? "ec -pkeyopt ec_paramgen_curve:P-256" : key;
    return Run("openssl req -newkey " + newKey + " -nodes -keyout " + name + ".key -out " + name +
               ".csr -subj '/CN=" + commonName + "'") &&
           Run("openssl x509 -req -in " + name + ".csr -CA " + ca + ".crt -CAkey " + ca +
               ".key -CAcreateserial -days 2 -out " + name + ".crt -extfile " + name + ".ext");
  }

  bool Admit(const std::string& commonName) const {
    const std::string dir = "auth/" + commonName + "/allowed_certs";
    return Run("mkdir -p " + dir + " && cp ca.crt " + dir + "/ && openssl rehash " + dir);
  }

  bool ServerFolder(const std::string& name) const {
    const std::string dir = "served-" + name;
    return Run("mkdir -p " + dir + " && cp " + name + ".crt " + dir + "/server.crt && cp " + name + ".key " +
               dir + "/server.key");
  }

  std::string folder_;
  bool ready_ = false;
};

}  // namespace zel::test
