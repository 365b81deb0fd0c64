// Internals of the registry shared by the API (registry.cpp), the REGEDIT4
// text form (registry_text.cpp) and the file-backed store (registry_store.cpp).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "win/registry.h"

namespace vlx::reg::detail {

// Two hives are stored; HKEY_CLASSES_ROOT is HKLM\Software\Classes.
enum class Hive { LocalMachine, CurrentUser };

// Limits checked before anything is stored. A value's size is the size of
// its data as a W caller reads it (text: characters with the terminator, 4
// bytes each), the same whether it is set, imported or loaded.
constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kMaxValueNameChars = 16383;
constexpr size_t kMaxValueBytes = 1u << 20;
constexpr size_t kMaxKeyDepth = 512;
// The store file's size: a change that would make it larger is refused.
constexpr size_t kMaxFileBytes = 64u << 20;

// Case-insensitive comparison of names (ASCII, Latin-1, Latin Extended-A,
// basic Greek and Cyrillic), the same in every process whatever its locale.
wchar_t FoldCase(wchar_t c);
bool NamesEqual(std::wstring_view a, std::wstring_view b);
struct CiLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const;
};

// The name as compared: every character folded.
std::wstring FoldName(std::wstring_view name);

// True for the types whose data is text.
constexpr bool IsTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

struct Value {
  std::wstring name;  // empty: the key's default value
  DWORD type = REG_NONE;
  // Text types: REG_SZ / REG_EXPAND_SZ hold the text without terminator;
  // REG_MULTI_SZ holds each string followed by one NUL (the list's final
  // empty string is implied). The data a caller sees is text + one NUL.
  std::wstring text;
  std::vector<BYTE> bytes;  // every other type

  bool operator==(const Value&) const = default;
};

struct Key {
  std::map<std::wstring, std::unique_ptr<Key>, CiLess> subkeys;  // names keep their case

  // In creation order; found by name in constant time.
  const std::vector<Value>& Values() const { return values_; }
  Value* FindValue(std::wstring_view name);
  const Value* FindValue(std::wstring_view name) const;
  // Sets or replaces a value; false when the same value was already there.
  bool Set(Value v);
  // False when there was no such value.
  bool Remove(std::wstring_view name);
  void ClearValues();
  Key* FindSubkey(const std::wstring& name) const;

 private:
  std::vector<Value> values_;
  std::unordered_map<std::wstring, size_t> index_;  // folded name -> position in values_
};

struct Tree {
  Key localMachine;
  Key currentUser;
  Key& Root(Hive h) { return h == Hive::LocalMachine ? localMachine : currentUser; }
  const Key& Root(Hive h) const { return h == Hive::LocalMachine ? localMachine : currentUser; }
};

using Path = std::vector<std::wstring>;

// Key lookup and change. Find returns nullptr when a key on the path is missing.
Key* FindKey(Tree& t, Hive h, const Path& path);
const Key* FindKey(const Tree& t, Hive h, const Path& path);
// Creates the missing keys of path; *created tells whether any was created.
Key* CreateKey(Tree& t, Hive h, const Path& path, bool* created);
// Removes a key and everything below it; false when it does not exist. The
// hive roots cannot be removed.
bool RemoveKey(Tree& t, Hive h, const Path& path);
// The keys every machine has (HKLM\Software\Classes behind HKEY_CLASSES_ROOT,
// HKCU\Software); re-created after every load and change.
void EnsureBaseKeys(Tree& t);
// Sets or replaces a value; false when the same value was already there.
bool SetValue(Key& k, Value v);

// Builds a stored value from caller data. W forms take wchar_t text, A forms UTF-8.
LSTATUS MakeValueW(std::wstring name, DWORD type, const BYTE* data, DWORD size, Value* out);
LSTATUS MakeValueA(std::wstring name, DWORD type, const BYTE* data, DWORD size, Value* out);
// The data bytes a W or an A caller sees for a value.
std::vector<BYTE> WideData(const Value& v);
std::vector<BYTE> NarrowData(const Value& v);

// ---- REGEDIT4 text form -----------------------------------------------------

struct TextOp {
  enum Kind { kCreateKey, kDeleteKey, kSetValue, kDeleteValue } kind = kCreateKey;
  Hive hive = Hive::LocalMachine;
  // The key's path, shared by the operations of one section.
  std::shared_ptr<const Path> path;
  Value value;  // kSetValue: the value; kDeleteValue: its name
};

struct ParsedText {
  std::vector<TextOp> ops;
  std::vector<std::string> problems;  // "line N: reason", one per rejected line
};

// An imported file is a script (keys and values may be deleted); the store
// file is a record: a deletion line in it, a missing header or end marker, or
// text after the marker is damage.
enum class TextKind { Import, Store };

class TextParser;
// ParseRegText for a text that comes in pieces (a file read in chunks): it
// holds the line being read and the operations, never the whole text.
class TextReader {
 public:
  explicit TextReader(TextKind kind = TextKind::Import);
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  // The next piece of the text's bytes, in order.
  void Add(std::string_view piece);
  // What the whole text gave, as ParseRegText gives it.
  ParsedText Finish();

 private:
  std::unique_ptr<TextParser> parser_;
};

// Parses a REGEDIT4 text (UTF-8) or a "Windows Registry Editor Version 5.00"
// text (UTF-8 or UTF-16LE with BOM). Malformed lines are left out and listed.
ParsedText ParseRegText(std::string_view text, TextKind kind = TextKind::Import);
// Applies parsed operations in order (their values are moved into the tree).
void ApplyOps(Tree& t, std::vector<TextOp> ops);

// The hive's root name as written in files ("HKEY_LOCAL_MACHINE").
const char* HiveName(Hive h);
// Appends the sections of `key` and of every key below it; displayPath is the
// full name of `key` ("HKEY_CLASSES_ROOT\CLSID"). A key without values is
// written when writeEmpty or when it has no subkeys.
void AppendSections(std::string& out, const Key& key, const std::string& displayPath, bool writeEmpty);
// The whole store: header, every key of both hives, then the end marker.
std::string SerializeTree(const Tree& t);
constexpr const char* kHeader4 = "REGEDIT4";
// The store's last line: a file without it was cut short.
constexpr const char* kEndMarker = "; end of registry";

// ---- The shared, file-backed store --------------------------------------------

// Every operation runs under the store's process lock and a file lock
// (shared to read, exclusive to write), on a tree that is re-read first when
// another process changed the file. A write op sets *changed when it changed
// the tree; the file is then rewritten before the lock is released.
LSTATUS StoreRead(const std::function<LSTATUS(const Tree&)>& op);
LSTATUS StoreWrite(const std::function<LSTATUS(Tree&, bool* changed)>& op);
// Path of the store file in the current machine folder.
std::string StoreFilePath();

}  // namespace vlx::reg::detail
