// vlx-mxf-correct FILE OFFSET: runs the Omneon stream import on a clip XML
// file with the given stream start offset and prints the corrected XML.
// Errors go to stderr (and the log); the exit code is 0 on success, 1 when
// the import fails, 2 for bad arguments.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "vlx/cli.h"
#include "quasset/Quasset.h"
#include "win/comerror.h"
#include "win/machine.h"
#include "win/msxml.h"
#include "win/objbase.h"
#include "win/text.h"
#include "zelphine/MxfOmneonStreamImport.h"

namespace {

constexpr char kUsage[] =
    "usage: vlx-mxf-correct FILE OFFSET\n"
    "Prints the clip XML of an MXF stream import corrected by the stream's start offset.\n"
    "  FILE    clip XML file of the stream (a sample: import/mxf/samples/clip.xml)\n"
    "  OFFSET  stream start offset in the clip's edit units (frames), the unit of its MarkOut,\n"
    "          TrackLength, Duration and MediaOut: a non-negative integer (decimal, or hex with 0x)\n";

int Usage() { return vlx::cli::BadUsage("vlx-mxf-correct", "", kUsage); }

// What is wrong with a clip document the correction failed on, in words:
// empty, not well-formed XML (where), or nothing found; empty when it loads.
std::string WhatIsWrongWith(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_size == 0) return "the document is empty";
  CComPtr<IXMLDOMDocument2> doc;
  if (FAILED(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2, doc.out()))) {
    return {};
  }
  doc->put_async(VARIANT_FALSE);
  VARIANT source;
  VariantInit(&source);
  V_VT(&source) = VT_BSTR;
  V_BSTR(&source) = SysAllocString(vlx::text::FromUtf8(path).c_str());
  VARIANT_BOOL loaded = VARIANT_FALSE;
  const HRESULT hr = doc->load(source, &loaded);
  VariantClear(&source);
  if (SUCCEEDED(hr) && loaded == VARIANT_TRUE) return {};
  CComPtr<IXMLDOMParseError> error;
  if (FAILED(doc->get_parseError(&error)) || !error) return "the document is not well-formed XML";
  BSTR reason = nullptr;
  long line = 0, column = 0;
  error->get_reason(&reason);
  error->get_line(&line);
  error->get_linepos(&column);
  std::string text = "the document is not well-formed XML";
  if (line > 0) text += " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
  if (reason != nullptr && *reason) text += ": " + vlx::text::ToUtf8(std::wstring_view(reason, SysStringLen(reason)));
  SysFreeString(reason);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The element the correction starts from, in any namespace.
bool HasMovie(CMxfOmneonStreamImport& import) {
  CComPtr<IXMLDOMDocument2> doc;
  if (import.GetXmlDocument(&doc) != S_OK) return false;
  BSTR selection = SysAllocString(L"//*[local-name()='Movie']");
  CComPtr<IXMLDOMNode> movie;
  const HRESULT hr = doc->selectSingleNode(selection, &movie);
  SysFreeString(selection);
  return hr == S_OK && movie;
}

bool ParseOffset(const char* text, int64_t* offset) {
  if (!*text || *text == '-' || *text == '+' || *text == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 0);
  if (errno != 0 || *end != '\0' || value < 0) return false;
  *offset = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  if (argc != 3) return Usage();
  int64_t offset = 0;
  if (!ParseOffset(argv[2], &offset)) {
    std::fprintf(stderr, "vlx-mxf-correct: '%s' is not a non-negative integer offset\n", argv[2]);
    return Usage();
  }
  std::string path = argv[1];
  if (!path.empty() && path.front() != '/') {
    // Relative to where the user stands, as any command-line tool.
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd) path = std::string(cwd) + "/" + path;
    std::free(cwd);
  }

  if (::access(path.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "vlx-mxf-correct: %s: %s\n", path.c_str(),
                 errno == ENOENT ? "no such file" : std::strerror(errno));
    return 1;
  }

  QuassetOpenW(L"local", L"vlx-mxf-correct");
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int exitCode = 0;
  {
    CMxfOmneonStreamImport import;
    import.SetStartOffset(offset);
    HRESULT hr = import.Open(vlx::text::FromUtf8(path).c_str());
    if (SUCCEEDED(hr)) hr = import.ToTelvarXml();
    const bool noMovie = hr == S_OK && offset != 0 && !HasMovie(import);
    BSTR xml = nullptr;
    if (SUCCEEDED(hr) && !noMovie) hr = import.GetXmlString(&xml);
    if (noMovie) {
      std::fprintf(stderr, "vlx-mxf-correct: %s: the document has no Movie element, which the correction needs; "
                   "nothing corrected\n", path.c_str());
      exitCode = 1;
    } else if (hr == S_OK) {
      // What the correction did besides subtracting, and what it skipped: a
      // person reads this, not the log.
      for (const std::wstring& note : import.GetCorrectionNotes()) {
        std::fprintf(stderr, "vlx-mxf-correct: %s: %s\n", path.c_str(), vlx::text::ToUtf8(note).c_str());
      }
      const std::string text = vlx::text::ToUtf8(std::wstring_view(xml, SysStringLen(xml)));
      std::fwrite(text.data(), 1, text.size(), stdout);
      if (std::fflush(stdout) != 0) exitCode = 1;
    } else {
      const std::string wrong = WhatIsWrongWith(path);
      std::fprintf(stderr, "vlx-mxf-correct: %s: the correction failed: %s%s; details in the log under %s\n",
                   path.c_str(), vlx::HResultExplained(hr).c_str(), wrong.empty() ? "" : ("; " + wrong).c_str(),
                   vlx::machine::LogFolder().c_str());
      exitCode = 1;
    }
    SysFreeString(xml);
  }
  CoUninitialize();
  QuassetClose();
  return exitCode;
}
