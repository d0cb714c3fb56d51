// SPDX-License-Identifier: MIT
#include "certificate_name.h"

namespace zel {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool LabelCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Labels of letters, digits, hyphens and underscores (some lab names carry them), none empty.
bool PlainName(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '.' ? name[i - 1] == '.' : !LabelCharacter(c) && c != '_') return false;
  }
  return true;
}

// What may follow "*.": at least two labels of letters, digits and inner hyphens.
bool WildcardSuffix(std::string_view rest) {
  size_t labels = 0;
  size_t at = 0;
  while (at <= rest.size()) {
    size_t end = rest.find('.', at);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view label = rest.substr(at, end - at);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      if (!LabelCharacter(c)) return false;
    }
    ++labels;
    at = end + 1;
  }
  return labels >= 2;
}

}  // namespace

bool HostNameToCheck(std::string_view host, std::string_view& name) {
  if (host.empty() || host.back() != '.') {
    name = host;
    return true;
  }
  host.remove_suffix(1);
  if (host.empty() || host.back() == '.') return false;
  name = host;
  return true;
}

bool DnsNameMatchesHost(std::string_view certificateName, std::string_view host) {
  if (!HostNameToCheck(host, host) || !PlainName(host)) return false;
  if (certificateName.size() > 2 && certificateName[0] == '*' && certificateName[1] == '.') {
    const std::string_view rest = certificateName.substr(2);
    const size_t dot = host.find('.');
    if (!WildcardSuffix(rest) || dot == std::string_view::npos) return false;
    // The wildcard stands for one whole label of letters, digits and hyphens.
    for (const char c : host.substr(0, dot)) {
      if (!LabelCharacter(c)) return false;
    }
    return SameIgnoringCase(host.substr(dot + 1), rest);
  }
  return PlainName(certificateName) && SameIgnoringCase(certificateName, host);
}

}  // namespace zel
