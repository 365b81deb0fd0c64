// The registry's text form. Any bytes: parsed as an import and as the store,
// never a crash; and whatever the parser accepts, the store writes in a form
// it reads back whole and unchanged (the store never writes what its own
// loader refuses). Read in pieces, as vlx-reg import reads a file, the text
// gives what it gives whole.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "registry_internal.h"

using namespace vlx::reg::detail;

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "registry text: %s\n%s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ParseRegText(text, TextKind::Store);
  ParsedText parsed = ParseRegText(text, TextKind::Import);

  // Pieces split where the first bytes say, so the fuzzer moves the splits.
  TextReader reader(TextKind::Import);
  const size_t first = size > 0 ? data[0] % (size + 1) : 0;
  const size_t second = size > 1 ? first + data[1] % (size - first + 1) : first;
  reader.Add(text.substr(0, first));
  reader.Add(text.substr(first, second - first));
  for (size_t at = second; at < size; at += 7) reader.Add(text.substr(at, 7));
  ParsedText pieces = reader.Finish();
  if (pieces.problems != parsed.problems) Fail("read in pieces, the problems differ", std::string(text));

  Tree tree;
  ApplyOps(tree, parsed.ops);
  EnsureBaseKeys(tree);
  const std::string stored = SerializeTree(tree);
  Tree fromPieces;
  ApplyOps(fromPieces, std::move(pieces.ops));
  EnsureBaseKeys(fromPieces);
  if (SerializeTree(fromPieces) != stored) Fail("read in pieces, the operations differ", std::string(text));
  if (stored.size() > kMaxFileBytes) return 0;

  ParsedText again = ParseRegText(stored, TextKind::Store);
  if (!again.problems.empty()) Fail(again.problems.front().c_str(), stored);
  Tree reloaded;
  ApplyOps(reloaded, again.ops);
  EnsureBaseKeys(reloaded);
  if (SerializeTree(reloaded) != stored) Fail("the store does not read back as written", stored);
  return 0;
}
