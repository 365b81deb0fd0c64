// The systemd backend's units: a service's unit name and file text, written and
// read back alike.
#include "systemdunit.h"

#include "win/machine.h"
#include "win/text.h"

namespace vlx::svc::systemd {
namespace {

std::string HexEscape(unsigned char c) {
  static const char* hex = "0123456789abcdef";
  return std::string("\\x") + hex[c >> 4] + hex[c & 15];
}

// Unit file values are one line, and '%' starts a specifier there.
std::string UnitValue(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c == '%') {
      out += "%%";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string MachinePrefix() {
  // "/vlx<8 hex digits>." : the digits name this machine folder.
  const std::string shm = vlx::machine::ShmPrefix();
  return shm.substr(4, shm.size() - 5);
}

}  // namespace

std::string EscapeUnitName(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
                       c == '_' || (c == '.' && i > 0);
    if (plain) {
      out += static_cast<char>(c);
    } else if (c == '/') {
      out += '-';
    } else {
      out += HexEscape(c);
    }
  }
  return out;
}

std::string UnitName(const std::wstring& service) {
  return "vlx-" + MachinePrefix() + "-" + EscapeUnitName(vlx::text::ToUtf8(service)) + ".service";
}

size_t UnitNameBytes(const std::wstring& service) {
  // "vlx-" + 8 hex digits + "-" + the escaped name + ".service"
  return 4 + 8 + 1 + EscapeUnitName(vlx::text::ToUtf8(service)).size() + 8;
}

std::string QuoteExecWord(const std::string& word) {
  std::string out = "\"";
  for (unsigned char c : word) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '%':
        out += "%%";
        break;
      case '$':
        out += "$$";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += HexEscape(c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string UnitFileText(const ServiceConfig& config, const ImageCommand& command) {
  std::string dependencies;
  for (const std::wstring& d : config.dependencies) dependencies += (dependencies.empty() ? "" : " ") + UnitName(d);
  std::string exec = QuoteExecWord(command.program);
  for (const std::string& a : command.args) exec += " " + QuoteExecWord(a);
  std::string text = "[Unit]\nDescription=" + UnitValue(vlx::text::ToUtf8(config.displayName)) + "\n";
  if (!dependencies.empty()) text += "Requires=" + dependencies + "\nAfter=" + dependencies + "\n";
  text += "\n[Service]\nType=notify\nNotifyAccess=main\nExecStart=" + exec + "\n";
  text += "Environment=" + QuoteExecWord("VLX_SERVICE_NAME=" + vlx::text::ToUtf8(config.name)) + " " +
          QuoteExecWord(std::string(vlx::machine::kEnvVar) + "=" + vlx::machine::Folder()) + "\n";
  text += "TimeoutStopSec=" + std::to_string(config.stopTimeoutMs) + "ms\n";
  return text;
}

DWORD StateOf(const std::string& activeState, bool* failed) {
  *failed = activeState == "failed";
  if (activeState == "active") return SERVICE_RUNNING;
  if (activeState == "activating" || activeState == "reloading") return SERVICE_START_PENDING;
  if (activeState == "deactivating") return SERVICE_STOP_PENDING;
  return SERVICE_STOPPED;  // inactive, failed, and anything newer we do not know
}

}  // namespace vlx::svc::systemd
