// The registry: values of every type survive a restart, two writing processes
// lose nothing, a damaged store is kept aside, and keys and the text form
// behave as Windows callers expect.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vlxtest/machine.h"
#include "win/registry.h"

namespace {

// A path under a root key, not a full path; the tests open it under HKEY_LOCAL_MACHINE and also
// reach it with other letter cases to check that key names match case-insensitively.
const wchar_t* const kProxyKey = L"Software\\Marquent Group\\Proxy";

// A key handle closed at the end of the scope.
struct Key {
  // Starts null so a Key whose create or open failed closes nothing when it goes out of scope.
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
  // Overloading unary & makes `&k` yield the address of the held handle, so a Key can be passed
  // straight as the HKEY* out parameter of RegCreateKeyExW or RegOpenKeyExW. The address of the
  // Key object itself can no longer be taken with &.
  HKEY* operator&() { return &h; }
  // The implicit conversion lets a Key be passed wherever the registry calls take an HKEY.
  operator HKEY() const { return h; }
};

// Opens the key if it exists or creates it, with full rights and no class, and does not ask
// whether it was new; the status is returned unchanged so callers can compare it with
// ERROR_SUCCESS or an expected error.
LSTATUS Create(HKEY root, const wchar_t* path, HKEY* out) {
  return RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, out, nullptr);
}

// Stores exactly four bytes as REG_DWORD, the only form ReadDword accepts; a REG_BINARY of four
// bytes reads as the default.
LSTATUS SetDword(HKEY k, const wchar_t* name, DWORD v) {
  return RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

LSTATUS SetText(HKEY k, const wchar_t* name, const std::wstring& s, DWORD type = REG_SZ) {
  return RegSetValueExW(k, name, 0, type, reinterpret_cast<const BYTE*>(s.c_str()),
                        static_cast<DWORD>((s.size() + 1) * sizeof(wchar_t)));
}

// Reads a text value; returns L"<error N>" or L"<type N>" when it is not there as text.
std::wstring GetText(HKEY k, const wchar_t* name) {
  // The first query passes no buffer, so it only learns the type and the byte size needed.
  DWORD type = 0, size = 0;
  LSTATUS st = RegQueryValueExW(k, name, nullptr, &type, nullptr, &size);
  if (st != ERROR_SUCCESS) return L"<error " + std::to_wstring(st) + L">";
  // A value that is there but not text comes back as a marker naming its type, so a failed
  // comparison shows what was stored.
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return L"<type " + std::to_wstring(type) + L">";
  // The byte size is turned into wchar_t units; the second query fills the buffer and may report a
  // smaller size.
  std::wstring buf(size / sizeof(wchar_t), L'\0');
  st = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
  if (st != ERROR_SUCCESS) return L"<error " + std::to_wstring(st) + L">";
  buf.resize(size / sizeof(wchar_t));
  // Only one terminator is removed. For a REG_MULTI_SZ such as kMulti, the list's final terminator
  // goes and the last string's terminator stays, so the result matches a wstring that ends in a
  // NUL.
  if (!buf.empty() && buf.back() == L'\0') buf.pop_back();  // the terminator
  return buf;
}

// Reads the whole file in binary mode, so the tests can compare stored text byte for byte, CR LF
// included.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Truncates and replaces the file's contents; the tests use it to put a damaged store in place of
// a good one.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

// Lists the files beside the store whose names begin with "registry.reg.corrupt-"; `rfind(prefix,
// 0) == 0` is a prefix test. The tests count them: none after clean writes, exactly one after the
// first rewrite of a damaged store.
std::vector<std::string> CorruptBackups() {
  std::vector<std::string> out;
  std::filesystem::path file = vlx::reg::StoreFile();
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path())) {
    if (e.path().filename().string().rfind("registry.reg.corrupt-", 0) == 0) out.push_back(e.path().string());
  }
  return out;
}

// Every test starts from an empty registry, also when the whole binary runs
// in one process.
class FreshRegistry : public ::testing::Test {
 protected:
  // Removes the store's whole folder, backups included; the error_code overload keeps a missing
  // folder, as on the first test, from throwing.
  void SetUp() override {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(vlx::reg::StoreFile()).parent_path(), ec);
  }
};
using RegistryPersistence = FreshRegistry;
using RegistryConcurrency = FreshRegistry;
using RegistryTypes = FreshRegistry;
using RegistryKeys = FreshRegistry;
using RegistryText = FreshRegistry;
using RegistryCorruptFile = FreshRegistry;

// ---- Values of every type survive a restart ---------------------------------

const BYTE kBinary[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0x22, 0x5c};
// The length must be given because the literal holds embedded NULs; built from the pointer alone
// the string would stop after "first". The 27 units are three strings with their terminators.
const std::wstring kMulti(L"first\0second \"quoted\"\0caf\u00e9\0", 27);
// Holds backslashes, quotes, CR LF, a tab, a non-ASCII letter and a character outside the BMP:
// everything the text form has to escape or encode to survive a reload.
const std::wstring kTricky = L"C:\\profile\\config\\ \"quoted\" line1\r\nline2\ttab caf\u00e9 \U0001F3A5";

// ASSERT_EQ returns from this void function at the first failure, so the remaining values are not
// written after one fails.
void WriteEveryType() {
  Key k;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kProxyKey, &k), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(k, L"AudioSampleThreshold", 4000), ERROR_SUCCESS);
  ASSERT_EQ(SetText(k, L"Tricky", kTricky), ERROR_SUCCESS);
  // A null name sets the key's default value, which the store writes as `@=`.
  ASSERT_EQ(SetText(k, nullptr, L"default value"), ERROR_SUCCESS);
  ASSERT_EQ(SetText(k, L"Expand", L"%TEMP%\\x", REG_EXPAND_SZ), ERROR_SUCCESS);
  // The size counts one more unit than kMulti holds, the terminator that ends the list.
  ASSERT_EQ(RegSetValueExW(k, L"Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kMulti.data()),
                           static_cast<DWORD>((kMulti.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, L"Blob", 0, REG_BINARY, kBinary, sizeof kBinary), ERROR_SUCCESS);
  ULONGLONG q = 0x0123456789abcdefull;
  ASSERT_EQ(RegSetValueExW(k, L"Quad", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&q), sizeof q), ERROR_SUCCESS);
  // A null buffer is allowed when the size is zero, giving an empty value; with a nonzero size the
  // same call is refused.
  ASSERT_EQ(RegSetValueExW(k, L"Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  Key sub;
  // A key with no values under another root, so an empty key must also outlive a reload.
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Empty Key", &sub), ERROR_SUCCESS);
}

// Returns 0 when everything WriteEveryType wrote reads back, else the number of the failed check.
int CheckEveryType() {
  // Each check returns its own number, so the exit code of a child process running this names the
  // check that failed.
  Key k;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProxyKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return 1;
  // 4800 is only the default; getting it back would mean the DWORD was lost.
  if (vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"AudioSampleThreshold", 4800) != 4000) return 2;
  if (GetText(k, L"Tricky") != kTricky) return 3;
  if (GetText(k, L"") != L"default value") return 4;
  if (GetText(k, L"Expand") != L"%TEMP%\\x") return 5;
  if (GetText(k, L"Multi") != kMulti) return 6;
  BYTE blob[16] = {};
  DWORD type = 0, size = sizeof blob;
  if (RegQueryValueExW(k, L"Blob", nullptr, &type, blob, &size) != ERROR_SUCCESS || type != REG_BINARY ||
      size != sizeof kBinary || std::memcmp(blob, kBinary, size) != 0) {
    return 7;
  }
  ULONGLONG q = 0;
  size = sizeof q;
  if (RegQueryValueExW(k, L"Quad", nullptr, &type, reinterpret_cast<BYTE*>(&q), &size) != ERROR_SUCCESS ||
      type != REG_QWORD || q != 0x0123456789abcdefull) {
    return 8;
  }
  // Set to a value the query must overwrite, so a size left unwritten cannot pass as zero.
  size = 99;
  if (RegQueryValueExW(k, L"Empty", nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size != 0) return 9;
  Key sub;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Empty Key", 0, KEY_READ, &sub) != ERROR_SUCCESS) return 10;
  return 0;
}

// The body a process spawned with SpawnChild("CheckEveryType") runs; its return value becomes the
// exit code that WaitChild gives back.
VLX_TEST_CHILD(CheckEveryType) { return CheckEveryType(); }

// The child's first argument is the decimal value to write. Exit code 1 means the key could not be
// created, 2 that the write failed.
VLX_TEST_CHILD(SetDword) {
  Key k;
  if (Create(HKEY_LOCAL_MACHINE, kProxyKey, &k) != ERROR_SUCCESS) return 1;
  return SetDword(k, L"FromChild", static_cast<DWORD>(std::stoul(args.at(0)))) == ERROR_SUCCESS ? 0 : 2;
}

// Writes every value type, reads it back here and then in a fresh process, checks the stored text,
// and finally checks that an open handle sees another process's writes.
TEST_F(RegistryPersistence, ValuesOfEveryTypeSurviveARestartAndOtherProcessesSeeChanges) {
  WriteEveryType();
  ASSERT_EQ(CheckEveryType(), 0);
  // A second process starts with nothing in memory and reads the file.
  EXPECT_EQ(vlxtest::WaitChild(vlxtest::SpawnChild("CheckEveryType")), 0);

  std::string file = ReadFile(vlx::reg::StoreFile());
  EXPECT_EQ(file.rfind("REGEDIT4\n", 0), 0u);
  EXPECT_NE(file.find("[HKEY_LOCAL_MACHINE\\Software\\Marquent Group\\Proxy]\n"), std::string::npos);
  // 4000 is 0xfa0, written as eight hex digits after `dword:`.
  EXPECT_NE(file.find("\"AudioSampleThreshold\"=dword:00000fa0\n"), std::string::npos);
  EXPECT_NE(file.find("@=\"default value\"\n"), std::string::npos);

  // A handle opened before another process changes the file stays usable and sees the change.
  Key k;
  // The handle is opened before either child writes; two rounds show that a second outside change
  // is picked up too, not only the first.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProxyKey, 0, KEY_READ, &k), ERROR_SUCCESS);
  for (DWORD v : {7u, 8u}) {
    ASSERT_EQ(vlxtest::WaitChild(vlxtest::SpawnChild("SetDword", {std::to_string(v)})), 0);
    DWORD got = 0, size = sizeof got;
    ASSERT_EQ(RegQueryValueExW(k, L"FromChild", nullptr, nullptr, reinterpret_cast<BYTE*>(&got), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(got, v);
  }
}

// ---- Concurrent writers -------------------------------------------------------

constexpr int kValuesPerWriter = 150;

// Each writer makes 150 values. Every tenth index (0, 10, …, 140) goes to a new subkey named by
// the prefix and index, such as "a10", so 15 subkeys are created per writer and the other 135
// values land in Software\Concurrent itself.
VLX_TEST_CHILD(Writer) {
  const std::string& prefix = args.at(0);
  for (int i = 0; i < kValuesPerWriter; ++i) {
    Key k;
    // Every tenth value goes to its own new subkey, so keys are created concurrently too.
    std::wstring path = L"Software\\Concurrent";
    if (i % 10 == 0) path += L"\\" + std::wstring(prefix.begin(), prefix.end()) + std::to_wstring(i);
    if (Create(HKEY_LOCAL_MACHINE, path.c_str(), &k) != ERROR_SUCCESS) return 1;
    std::wstring name = std::wstring(prefix.begin(), prefix.end()) + L"-" + std::to_wstring(i);
    if (SetDword(k, name.c_str(), static_cast<DWORD>(i)) != ERROR_SUCCESS) return 2;
  }
  return 0;
}

TEST_F(RegistryConcurrency, TwoProcessesWritingAtOnceLoseNothing) {
  // Both children are spawned before either is waited for, so their writes overlap.
  int a = vlxtest::SpawnChild("Writer", {"a"});
  int b = vlxtest::SpawnChild("Writer", {"b"});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(vlxtest::WaitChild(a), 0);
  EXPECT_EQ(vlxtest::WaitChild(b), 0);
  for (std::wstring prefix : {L"a", L"b"}) {
    for (int i = 0; i < kValuesPerWriter; ++i) {
      std::wstring path = L"Software\\Concurrent";
      if (i % 10 == 0) path += L"\\" + prefix + std::to_wstring(i);
      std::wstring name = prefix + L"-" + std::to_wstring(i);
      // The default 0xFFFFFFFF is never one of the written indexes, so a lost value shows as a
      // mismatch.
      EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, path.c_str(), name.c_str(), 0xFFFFFFFFu),
                static_cast<DWORD>(i))
          << "missing " << std::string(name.begin(), name.end());
    }
  }
  Key k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Concurrent", 0, KEY_READ, &k), ERROR_SUCCESS);
  DWORD subKeys = 0, values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // Two writers with 15 subkeys each give 30.
  EXPECT_EQ(subKeys, 2u * kValuesPerWriter / 10);
  // Each writer puts 150 - 15 = 135 values directly under the key, 270 in all.
  EXPECT_EQ(values, 2u * (kValuesPerWriter - kValuesPerWriter / 10));
  // No backup means neither writer ever loaded a file it took for damaged while the other was
  // writing.
  EXPECT_TRUE(CorruptBackups().empty());
}

// ---- Types: a switch of the wrong type reads as its default ----------------------

TEST_F(RegistryTypes, ReadDwordGivesTheDefaultForAnythingButAFourByteDword) {
  Key k;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kProxyKey, &k), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(k, L"Dword", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetText(k, L"Text", L"5"), ERROR_SUCCESS);
  const BYTE four[4] = {1, 0, 0, 0};
  ASSERT_EQ(RegSetValueExW(k, L"Binary", 0, REG_BINARY, four, 4), ERROR_SUCCESS);
  ULONGLONG q = 1;
  ASSERT_EQ(RegSetValueExW(k, L"Quad", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&q), 8), ERROR_SUCCESS);

  struct Case {
    const wchar_t* key;
    const wchar_t* value;
    DWORD expected;
    DWORD storedType;  // REG_NONE: the value is missing
  };
  // "DWORD" finds "Dword" because value names match case-insensitively. Text "5", four binary
  // bytes and an eight-byte quad all give the default 4800, so only a stored REG_DWORD counts.
  const Case cases[] = {
      {kProxyKey, L"Dword", 1, REG_DWORD},       {kProxyKey, L"DWORD", 1, REG_DWORD},
      {kProxyKey, L"Text", 4800, REG_SZ},        {kProxyKey, L"Binary", 4800, REG_BINARY},
      {kProxyKey, L"Quad", 4800, REG_QWORD},     {kProxyKey, L"Missing", 4800, REG_NONE},
      {L"Software\\Nowhere", L"Dword", 4800, REG_NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value, c.value + std::wcslen(c.value)));
    EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, c.key, c.value, 4800), c.expected);
    if (c.storedType == REG_NONE) continue;
    // The stored type is reported whatever the caller expects, so it can refuse it.
    DWORD type = 0, value = 0, size = sizeof value;
    // The buffer holds four bytes, so larger values can return ERROR_MORE_DATA; either status is
    // accepted, because only the reported type is checked here.
    LSTATUS st = RegQueryValueExW(k, c.value, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    EXPECT_TRUE(st == ERROR_SUCCESS || st == ERROR_MORE_DATA) << st;
    EXPECT_EQ(type, c.storedType);
  }
}

// Checks the Windows size rules: asking for the size, a buffer that is too small, an exact buffer,
// the 8-bit form, and refused arguments.
TEST_F(RegistryTypes, QueryReportsSizesAndMoreDataLikeWindows) {
  Key k;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kProxyKey, &k), ERROR_SUCCESS);
  ASSERT_EQ(SetText(k, L"Name", L"caf\u00e9"), ERROR_SUCCESS);

  // NULL buffer: the size (wchar_t text with terminator), and the type.
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(k, L"Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // Four characters plus the terminator: 5 wchar_t units.
  EXPECT_EQ(size, 5 * sizeof(wchar_t));

  // Too small: ERROR_MORE_DATA with the needed size, the buffer left alone.
  wchar_t small[3] = {L'x', L'x', L'x'};
  size = sizeof small;
  type = 0;
  // Three units are fewer than the 5 needed; the needed size and the type are still reported.
  EXPECT_EQ(RegQueryValueExW(k, L"Name", nullptr, &type, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5 * sizeof(wchar_t));
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(small[0], L'x');

  // Exactly large enough.
  wchar_t exact[5];
  size = sizeof exact;
  ASSERT_EQ(RegQueryValueExW(k, L"Name", nullptr, nullptr, reinterpret_cast<BYTE*>(exact), &size), ERROR_SUCCESS);
  EXPECT_STREQ(exact, L"caf\u00e9");

  // The 8-bit form counts UTF-8 bytes; its text set through it reads back through W.
  size = 0;
  // The A form counts UTF-8 bytes: c, a, f, two bytes for é and the terminator make 6.
  ASSERT_EQ(RegQueryValueExA(k, "Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 6u);
  char narrow[6];
  ASSERT_EQ(RegQueryValueExA(k, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(narrow), &size), ERROR_SUCCESS);
  EXPECT_STREQ(narrow, "caf\xc3\xa9");
  // sizeof counts the literal's implicit NUL, so the array is 6 bytes: "a", NUL, the two bytes of
  // é, NUL, NUL.
  const char multi[] = "a\0\xc3\xa9\0";  // two strings and the list's end
  ASSERT_EQ(RegSetValueExA(k, "MultiA", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi),
            ERROR_SUCCESS);
  // Read through W, the list ends up as 4 units once GetText drops the list terminator.
  EXPECT_EQ(GetText(k, L"MultiA"), std::wstring(L"a\0\u00e9\0", 4));
  size = 0;
  ASSERT_EQ(RegQueryValueExA(k, "MultiA", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  // The A size equals the 6 bytes set through A, so the value round-trips in both widths.
  EXPECT_EQ(size, sizeof multi);

  // Missing values, bad arguments and sizes that do not fit the type.
  EXPECT_EQ(RegQueryValueExW(k, L"Nope", nullptr, &type, nullptr, &size), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  // A buffer without a size pointer cannot be checked for length, so it is refused.
  EXPECT_EQ(RegQueryValueExW(k, L"Name", nullptr, &type, reinterpret_cast<BYTE*>(exact), nullptr),
            static_cast<LSTATUS>(ERROR_INVALID_PARAMETER));
  const BYTE three[3] = {};
  // A REG_DWORD must be exactly four bytes; three is refused, and the later query shows nothing
  // was stored.
  EXPECT_EQ(RegSetValueExW(k, L"Short", 0, REG_DWORD, three, 3), static_cast<LSTATUS>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(RegSetValueExW(k, L"Null", 0, REG_BINARY, nullptr, 4), static_cast<LSTATUS>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(RegQueryValueExW(k, L"Short", nullptr, &type, nullptr, &size), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
}

// ---- Keys: names, enumeration, deletion, access -------------------------------------

TEST_F(RegistryKeys, NamesAreCaseInsensitiveAndKeepTheirCase) {
  // Creates a key, writes one value under two spellings, reopens the key in other cases, lists
  // names, resolves HKEY_CLASSES_ROOT and checks path syntax.
  Key k;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProxyKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k.h,
                            &disposition),
            ERROR_SUCCESS);
  // SetUp emptied the registry, so this create is new.
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(SetDword(k, L"MuxDebug", 2), ERROR_SUCCESS);
  // The second spelling overwrites the value's data but keeps the name as first written, as the
  // enumeration below shows.
  ASSERT_EQ(SetDword(k, L"MUXDEBUG", 3), ERROR_SUCCESS);  // the same value

  Key again;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\marquent group\\PROXY", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &again.h, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  // The key path and the value name are both given in different cases, and the value written last,
  // 3, is found.
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, L"software\\MARQUENT GROUP\\proxy", L"muxdebug", 0), 3u);

  Key group;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software\\marquent group", 0, KEY_READ, &group), ERROR_SUCCESS);
  wchar_t name[64];
  DWORD chars = 64;
  // The subkey is listed as "Proxy", the case it was created with, even though it was reopened as
  // "PROXY".
  ASSERT_EQ(RegEnumKeyExW(group, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, L"Proxy");
  chars = 64;
  DWORD type = 0;
  ASSERT_EQ(RegEnumValueW(k, 0, name, &chars, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, L"MuxDebug");
  // chars comes back as the name's length without its terminator: 8 for "MuxDebug".
  EXPECT_EQ(chars, 8u);

  // HKEY_CLASSES_ROOT is HKLM\Software\Classes.
  Key clsid;
  ASSERT_EQ(Create(HKEY_CLASSES_ROOT, L"CLSID\\{9392BC13-4B66-4915-BF1F-15DDD98D0ADC}\\LocalServer32", &clsid),
            ERROR_SUCCESS);
  ASSERT_EQ(SetText(clsid, nullptr, L"/opt/tarvex"), ERROR_SUCCESS);
  Key viaMachine;
  // The lower-case path under HKEY_LOCAL_MACHINE\Software\Classes finds what was written through
  // HKEY_CLASSES_ROOT.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          L"Software\\Classes\\CLSID\\{9392bc13-4b66-4915-bf1f-15ddd98d0adc}\\LocalServer32", 0,
                          KEY_READ, &viaMachine),
            ERROR_SUCCESS);
  EXPECT_EQ(GetText(viaMachine, nullptr), L"/opt/tarvex");

  // Path syntax.
  Key bad;
  // A leading backslash is a bad path, and the out handle is left null.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"\\Software", 0, KEY_READ, &bad),
            static_cast<LSTATUS>(ERROR_BAD_PATHNAME));
  EXPECT_EQ(bad.h, nullptr);
  // A doubled backslash, an empty name in the path, is also a bad path.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\\\Classes", 0, KEY_READ, &bad),
            static_cast<LSTATUS>(ERROR_BAD_PATHNAME));
  // A newline inside a key name is refused when creating.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Bad\nName", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &bad.h, nullptr),
            static_cast<LSTATUS>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Missing", 0, KEY_READ, &bad),
            static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
}

// Subkeys come back in name order whatever order they were made in, while values keep the order
// they were set.
TEST_F(RegistryKeys, EnumerationListsSubkeysSortedAndValuesInCreationOrder) {
  Key k;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Enum", &k), ERROR_SUCCESS);
  for (const wchar_t* name : {L"zeta", L"Alpha", L"beta"}) {
    Key sub;
    // Made in the order zeta, Alpha, beta, so a sorted listing differs from creation order.
    ASSERT_EQ(Create(k, name, &sub), ERROR_SUCCESS);
  }
  // Each value's data is its own name, so the loop below can check data against name.
  for (const wchar_t* name : {L"Second", L"First", L"Third"}) ASSERT_EQ(SetText(k, name, name), ERROR_SUCCESS);

  std::vector<std::wstring> keys;
  wchar_t name[32];
  for (DWORD i = 0;; ++i) {
    DWORD chars = 32;
    LSTATUS st = RegEnumKeyExW(k, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (st == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(st, ERROR_SUCCESS);
    keys.emplace_back(name, chars);
  }
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"Alpha", L"beta", L"zeta"}));

  std::vector<std::wstring> values;
  for (DWORD i = 0;; ++i) {
    DWORD chars = 32, type = 0;
    BYTE data[64];
    DWORD size = sizeof data;
    LSTATUS st = RegEnumValueW(k, i, name, &chars, nullptr, &type, data, &size);
    if (st == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(st, ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // The data read back is the value's name, checked as a wide string.
    EXPECT_STREQ(reinterpret_cast<const wchar_t*>(data), name);
    values.emplace_back(name, chars);
  }
  EXPECT_EQ(values, (std::vector<std::wstring>{L"Second", L"First", L"Third"}));

  // Buffers too small for the name or the data.
  DWORD chars = 3;
  // Three characters are too few for "Alpha", the first subkey.
  EXPECT_EQ(RegEnumKeyExW(k, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  chars = 32;
  BYTE data[4];
  DWORD size = sizeof data;
  EXPECT_EQ(RegEnumValueW(k, 0, name, &chars, nullptr, nullptr, data, &size), ERROR_MORE_DATA);
  // Index 0 is "Second", whose data needs 6 characters and a terminator: 7 units.
  EXPECT_EQ(size, 7 * sizeof(wchar_t));

  // The 8-bit forms give the same names.
  char narrow[32];
  chars = 32;
  // Index 1 of the sorted subkeys is "beta".
  ASSERT_EQ(RegEnumKeyExA(k, 1, narrow, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(narrow, "beta");
  chars = 32;
  // Index 2 of the values in creation order is "Third".
  ASSERT_EQ(RegEnumValueA(k, 2, narrow, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(narrow, "Third");

  DWORD subKeys = 0, nValues = 0, maxKey = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subKeys, &maxKey, nullptr, &nValues, &maxName, &maxData,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 3u);
  EXPECT_EQ(nValues, 3u);
  // The longest subkey name, "Alpha", has 5 characters; the longest value name, "Second", has 6,
  // and its data takes the most bytes.
  EXPECT_EQ(maxKey, 5u);
  EXPECT_EQ(maxName, 6u);
  EXPECT_EQ(maxData, 7 * sizeof(wchar_t));
}

// RegDeleteKey refuses a key that has subkeys, RegDeleteTree removes a whole branch, and open
// handles to deleted keys report it.
TEST_F(RegistryKeys, DeleteKeyRefusesSubkeysDeleteTreeRemovesEverything) {
  Key parent;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"Software\\Del", &parent), ERROR_SUCCESS);
  Key deep;
  ASSERT_EQ(Create(parent, L"A\\B\\C", &deep), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(deep, L"v", 1), ERROR_SUCCESS);
  Key leaf;
  ASSERT_EQ(Create(parent, L"Leaf", &leaf), ERROR_SUCCESS);

  // A has a subkey B, so RegDeleteKey refuses it.
  EXPECT_EQ(RegDeleteKeyW(parent, L"A"), static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
  // The name matches "Leaf" case-insensitively.
  EXPECT_EQ(RegDeleteKeyW(parent, L"leaf"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(parent, L"Leaf"), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  // A handle to a deleted key reports it, and works again for nothing else.
  EXPECT_EQ(SetDword(leaf, L"x", 1), static_cast<LSTATUS>(ERROR_KEY_DELETED));

  // Removes A, B, C and the value v in one call; a second call finds nothing.
  EXPECT_EQ(RegDeleteTreeW(parent, L"A"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(parent, L"A"), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  DWORD size = 0;
  // deep still points at C, which the tree deletion removed.
  EXPECT_EQ(RegQueryValueExW(deep, L"v", nullptr, nullptr, nullptr, &size), static_cast<LSTATUS>(ERROR_KEY_DELETED));
  Key gone;
  EXPECT_EQ(RegOpenKeyExW(parent, L"A\\B", 0, KEY_READ, &gone), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));

  // RegDeleteTree with no name empties the key but keeps it.
  ASSERT_EQ(SetDword(parent, L"kept?", 1), ERROR_SUCCESS);
  Key again;
  ASSERT_EQ(Create(parent, L"X", &again), ERROR_SUCCESS);
  // A null subkey empties parent itself, values and subkeys, but keeps the key and this handle
  // usable.
  EXPECT_EQ(RegDeleteTreeW(parent, nullptr), ERROR_SUCCESS);
  // Started at 9 so counts left unwritten cannot pass as zero.
  DWORD subKeys = 9, values = 9;
  ASSERT_EQ(RegQueryInfoKeyW(parent, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 0u);
  EXPECT_EQ(values, 0u);

  // Roots cannot be deleted.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L""), static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
}

// The setup handles are closed in their own scope, so only the handles opened below carry the
// rights being checked.
TEST_F(RegistryKeys, AccessRightsOfAHandleAreEnforced) {
  {
    Key setup;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kProxyKey, &setup), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(setup, L"Debug", 1), ERROR_SUCCESS);
    Key sub;
    ASSERT_EQ(Create(setup, L"Sub", &sub), ERROR_SUCCESS);
  }
  Key ro;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProxyKey, 0, KEY_READ, &ro), ERROR_SUCCESS);
  const LSTATUS denied = ERROR_ACCESS_DENIED;
  // Every write through a KEY_READ handle is refused: setting, adding, deleting values, creating a
  // subkey and deleting keys.
  EXPECT_EQ(SetDword(ro, L"Debug", 0), denied);
  EXPECT_EQ(SetDword(ro, L"New", 0), denied);
  EXPECT_EQ(RegDeleteValueW(ro, L"Debug"), denied);
  Key sub;
  EXPECT_EQ(Create(ro, L"NewSub", &sub), denied);
  EXPECT_EQ(RegDeleteKeyW(ro, L"Sub"), denied);
  EXPECT_EQ(RegDeleteTreeW(ro, L"Sub"), denied);
  // Reading works, and opening an existing subkey through it too.
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"Debug", 0), 1u);
  // Creating an existing subkey through a read-only handle only opens it, so it is allowed.
  EXPECT_EQ(Create(ro, L"Sub", &sub), ERROR_SUCCESS);

  // A key opened for writing only cannot be read.
  Key wo;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProxyKey, 0, KEY_WRITE, &wo), ERROR_SUCCESS);
  DWORD size = 0;
  // A KEY_WRITE handle cannot read, yet it can write, and the later read sees 5.
  EXPECT_EQ(RegQueryValueExW(wo, L"Debug", nullptr, nullptr, nullptr, &size), denied);
  EXPECT_EQ(SetDword(wo, L"Debug", 5), ERROR_SUCCESS);

  // The rights the Parts use (read + write, 0x2001F) do both.
  Key rw;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProxyKey, 0, KEY_READ | KEY_WRITE, &rw), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(rw, L"SkipAudioFrames", 0), ERROR_SUCCESS);
  // A null subkey makes ReadDword read from the handle's own key.
  EXPECT_EQ(vlx::reg::ReadDword(rw, nullptr, L"Debug", 0), 5u);
}

// Closed, null and unknown handles are refused with ERROR_INVALID_HANDLE, while closing a
// predefined root still succeeds.
TEST_F(RegistryKeys, ClosedAndUnknownHandlesAreRefused) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProxyKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  // The second close finds nothing to close.
  EXPECT_EQ(RegCloseKey(k), static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(k, L"x", nullptr, nullptr, nullptr, &size), static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(RegQueryValueExW(nullptr, L"x", nullptr, nullptr, nullptr, &size),
            static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
  // Built from a raw root value that this registry does not serve; opening through it is refused
  // as an invalid handle.
  HKEY usersRoot = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u));
  HKEY out = nullptr;
  EXPECT_EQ(RegOpenKeyExW(usersRoot, L"x", 0, KEY_READ, &out), static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
  // Closing a predefined root reports success.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

// A closed key's value must not come back as a key opened after it: using
// or closing it again must not reach the newer key.
TEST_F(RegistryKeys, ClosedKeysStayRefusedAfterNewKeysOpen) {
  HKEY made = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProxyKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr),
            ERROR_SUCCESS);
  // More keys than wait before a value is given out again.
  std::vector<HKEY> closed(300), live(300);
  // A null subkey gives a new handle to the same key each time.
  for (HKEY& k : closed) ASSERT_EQ(RegOpenKeyExW(made, nullptr, 0, KEY_READ, &k), ERROR_SUCCESS);
  for (HKEY k : closed) ASSERT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  // These opens happen after the 300 closes, so they would get the closed handles' values back if
  // values were reused at once.
  for (HKEY& k : live) ASSERT_EQ(RegOpenKeyExW(made, nullptr, 0, KEY_READ, &k), ERROR_SUCCESS);
  DWORD size = 0;
  for (HKEY k : closed) {
    ASSERT_EQ(RegQueryValueExW(k, L"x", nullptr, nullptr, nullptr, &size), static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
    // A stale close is tried first, so if it reached a live key the live checks below would fail.
    ASSERT_EQ(RegCloseKey(k), static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
  }
  for (HKEY k : live) {
    // ERROR_FILE_NOT_FOUND means the handle still works: only the value is missing.
    EXPECT_EQ(RegQueryValueExW(k, L"x", nullptr, nullptr, nullptr, &size), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND))
        << "closing a stale value closed a live key";
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  }
  EXPECT_EQ(RegCloseKey(made), ERROR_SUCCESS);
}

// ---- The REGEDIT4 text form ---------------------------------------------------------

// A hand-written file: comments, escapes, every data form, wrapped hex, a
// root alias, and deletions.
const char kHandWritten[] =
    "REGEDIT4\r\n"
    "\r\n"
    "; switches of the proxy encoder\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Marquent Group\\Proxy]\r\n"
    "\"Debug\"=dword:00000001\r\n"
    "\"AudioSampleThreshold\" = dword:12C0\r\n"
    "\"Path\"=\"D:\\\\cfg\\\\ \\\"new\\\"\"\r\n"
    "@=\"proxy\"\r\n"
    "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\r\n"
    "  17,18,19,1a\r\n"
    "\"Expand\"=hex(2):25,54,45,4d,50,25,00\r\n"
    "\"Multi\"=hex(7):61,00,62,63,00,00\r\n"
    "\"Quad\"=hex(b):01,00,00,00,00,00,00,80\r\n"
    "\"Gone\"=dword:00000002\r\n"
    "\"Gone\"=-\r\n"
    "\r\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{9392BC13-4B66-4915-BF1F-15DDD98D0ADC}]\r\n"
    "@=\"TarvexImp Class\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Old]\r\n"
    "\"x\"=dword:1\r\n"
    "[-HKEY_CURRENT_USER\\Software\\Old]\r\n";

// Imports a hand-written file, checks each value, exports, wipes, imports the export again and
// requires identical text.
TEST_F(RegistryText, HandWrittenFileImportsExportsAndReimportsUnchanged) {
  std::vector<std::string> problems;
  ASSERT_EQ(vlx::reg::ImportText(kHandWritten, &problems), ERROR_SUCCESS);
  // The message is only built when the check fails, and then problems is not empty, so front() is
  // valid.
  EXPECT_TRUE(problems.empty()) << problems.front();

  Key k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProxyKey, 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(vlx::reg::ReadDword(k, nullptr, L"Debug", 0), 1u);
  // dword data is hex: 0x12C0 is 4800. Spaces around the = are accepted too.
  EXPECT_EQ(vlx::reg::ReadDword(k, nullptr, L"AudioSampleThreshold", 0), 4800u);
  // The escaped backslashes and quotes in the file become plain ones.
  EXPECT_EQ(GetText(k, L"Path"), L"D:\\cfg\\ \"new\"");
  EXPECT_EQ(GetText(k, nullptr), L"proxy");
  // In a REGEDIT4 file, hex(2) is 8-bit text: seven bytes give "%TEMP%" and its terminator.
  EXPECT_EQ(GetText(k, L"Expand"), L"%TEMP%");
  // hex(7) holds "a" and "bc", each ended by a NUL, then the list end; GetText drops the last NUL,
  // leaving 5 units.
  EXPECT_EQ(GetText(k, L"Multi"), std::wstring(L"a\0bc\0", 5));
  BYTE blob[32];
  DWORD type = 0, size = sizeof blob;
  ASSERT_EQ(RegQueryValueExW(k, L"Blob", nullptr, &type, blob, &size), ERROR_SUCCESS);
  // The first line holds 23 bytes and ends with a backslash, so the indented next line continues
  // it with 4 more: 27 bytes, the last 0x1a.
  EXPECT_EQ(size, 27u);
  EXPECT_EQ(blob[26], 0x1a);
  ULONGLONG q = 0;
  size = sizeof q;
  ASSERT_EQ(RegQueryValueExW(k, L"Quad", nullptr, &type, reinterpret_cast<BYTE*>(&q), &size), ERROR_SUCCESS);
  // hex(b) bytes are little-endian: 01 is the lowest byte and 80 the highest.
  EXPECT_EQ(q, 0x8000000000000001ull);
  // "Gone" was set and then deleted by `=-` later in the same section.
  EXPECT_EQ(RegQueryValueExW(k, L"Gone", nullptr, nullptr, nullptr, &size), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  Key cls;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{9392BC13-4B66-4915-BF1F-15DDD98D0ADC}", 0, KEY_READ, &cls),
            ERROR_SUCCESS);
  EXPECT_EQ(GetText(cls, nullptr), L"TarvexImp Class");
  Key old;
  // The key was created and then removed by the [-…] section that follows it.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Old", 0, KEY_READ, &old),
            static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));

  // Export, wipe, import the export: the same text comes out again.
  std::string exported;
  // Asked for in lower case, the export still gives names as stored, with LF line ends, a blank
  // line after the header and one after the first key.
  ASSERT_EQ(vlx::reg::ExportText(HKEY_LOCAL_MACHINE, L"software\\marquent group", &exported), ERROR_SUCCESS);
  EXPECT_EQ(exported.rfind("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Marquent Group]\n\n", 0), 0u) << exported;
  EXPECT_NE(exported.find("\"Path\"=\"D:\\\\cfg\\\\ \\\"new\\\"\"\n"), std::string::npos) << exported;
  EXPECT_NE(exported.find("\"Quad\"=hex(b):01,00,00,00,00,00,00,80\n"), std::string::npos) << exported;
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group"), ERROR_SUCCESS);
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"Debug", 0), 0u);
  // Imports the first export into the now empty tree, so a second export can be compared with it
  // byte for byte.
  ASSERT_EQ(vlx::reg::ImportText(exported, &problems), ERROR_SUCCESS);
  std::string again;
  ASSERT_EQ(vlx::reg::ExportText(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group", &again), ERROR_SUCCESS);
  EXPECT_EQ(again, exported);

  // HKEY_CLASSES_ROOT exports under its own name.
  ASSERT_EQ(vlx::reg::ExportText(HKEY_CLASSES_ROOT, L"clsid", &exported), ERROR_SUCCESS);
  EXPECT_NE(exported.find("[HKEY_CLASSES_ROOT\\CLSID\\{9392BC13-4B66-4915-BF1F-15DDD98D0ADC}]\n@=\"TarvexImp Class\"\n"),
            std::string::npos)
      << exported;
}

TEST_F(RegistryText, ImportOfAFileWithABadLineAppliesNothing) {
  struct Case {
    const char* text;
    const char* problem;
  };
  // Each text has exactly one fault, and its problem message begins with the line it is on. In
  // several cases an earlier line is valid, and still nothing is applied.
  const Case cases[] = {
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\T]\n\"a\"=dword:1\n\"b\"=\"C:\\dir\"\n", "line 4: string data"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\T]\n\"a\"=dword:1\n\"b\"=dword:123456789\n", "line 4: dword"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\T]\n\"a\"=dword:1\n\"b\"=hex:1,zz\n", "line 4: hex data"},
      {"REGEDIT4\n[HKEY_USERS\\x]\n\"a\"=dword:1\n", "line 2: unknown root key"},
      {"REGEDIT4\n\"a\"=dword:1\n", "line 2: value outside"},
      {"[HKEY_LOCAL_MACHINE\\Software\\T]\n\"a\"=dword:1\n", "line 1: missing \"REGEDIT4\" header"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\T\n", "line 2: key line without closing"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\T]\n\"a\"=hex(4):01,02\n", "line 3: hex(4) needs"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\T]\n\"a\"=\"\xff\xfe\"\n", "line 3: not valid UTF-8"},
      {"", "line 1: empty file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> problems;
    // ERROR_INVALID_DATA for every case, from an invalid escape to an empty file.
    EXPECT_EQ(vlx::reg::ImportText(c.text, &problems), static_cast<LSTATUS>(ERROR_INVALID_DATA));
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems.front().rfind(c.problem, 0), 0u) << problems.front();
    Key k;
    // Software\T was never created, not even by the valid lines before the bad one: the whole file
    // is checked before anything is written.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\T", 0, KEY_READ, &k),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  }
}

// The bytes of a UTF-16LE file with its byte-order mark.
std::string Utf16File(const std::u16string& text) {
  // FF FE is the UTF-16LE byte-order mark; each code unit follows low byte first. Characters
  // outside the BMP are already two units in a u16string.
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

TEST_F(RegistryText, Version5UnicodeFilesAreRead) {
  // "Windows Registry Editor Version 5.00" in UTF-16LE with BOM; hex(2) text is UTF-16LE there.
  std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\V5]\r\n"
      u"\"Name\"=\"caf\u00e9\"\r\n\"Exp\"=hex(2):25,00,41,00,25,00,00,00\r\n";
  const std::string bytes = Utf16File(text);
  std::vector<std::string> problems;
  // The ternary keeps front() from being called on an empty list when the import fails without
  // problems.
  ASSERT_EQ(vlx::reg::ImportText(bytes, &problems), ERROR_SUCCESS) << (problems.empty() ? "" : problems.front());
  Key k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\V5", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(GetText(k, L"Name"), L"caf\u00e9");
  // In a version 5 file, hex(2) is UTF-16LE: the bytes give "%A%" and a two-byte terminator.
  EXPECT_EQ(GetText(k, L"Exp"), L"%A%");
}

// What one import left: its result, its problems and the keys it writes, as
// exported; the keys are then removed for the next import.
struct ImportOutcome {
  LSTATUS status = ERROR_SUCCESS;
  std::vector<std::string> problems;
  std::string machine, user;
  // Compares all four parts, so one boolean check covers status, messages and both exported trees.
  bool operator==(const ImportOutcome& o) const {
    return status == o.status && problems == o.problems && machine == o.machine && user == o.user;
  }
};

// Feeds the text through TextImport in slices of `piece` bytes (substr shortens the last one),
// finishes, exports both Software trees and then deletes them. That way every call starts from the
// same empty registry, and outcomes can be compared as text.
ImportOutcome ImportInPieces(std::string_view text, size_t piece) {
  vlx::reg::TextImport import;
  for (size_t at = 0; at < text.size(); at += piece) import.Add(text.substr(at, piece));
  ImportOutcome o;
  o.status = import.Finish(&o.problems);
  vlx::reg::ExportText(HKEY_LOCAL_MACHINE, L"Software", &o.machine);
  vlx::reg::ExportText(HKEY_CURRENT_USER, L"Software", &o.user);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software");
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software");
  return o;
}

// A file read in pieces (as vlx-reg import reads it) imports exactly as the
// whole text does, wherever the pieces split a byte-order mark, a UTF-16
// unit or surrogate pair, a CR LF or a continued line.
TEST_F(RegistryText, AFileFedInPiecesImportsAsTheWholeText) {
  // The texts cover a plain file, a UTF-8 BOM, UTF-16 with a surrogate pair, a last line with no
  // newline, a continuation at the very end, a bad line, a missing header, a partial BOM alone and
  // blank lines only; failures must match too.
  const std::string texts[] = {
      kHandWritten,
      std::string("\xEF\xBB\xBF") + kHandWritten,
      Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\V5]\r\n"
                u"\"Name\"=\"caf\u00e9 \U0001F600\"\r\n\"Exp\"=hex(2):25,00,41,00,25,00,00,00\r\n"),
      Utf16File(u"REGEDIT4\n[HKEY_CURRENT_USER\\Software\\V5]\n\"a\"=dword:1"),  // no last newline
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\T]\n\"b\"=hex:01,02,\\\n  03,\\\n",  // continued at the end
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\T]\n\"a\"=dword:1\n\"b\"=hex:1,zz\n\"c\"=dword:2\n",
      "[HKEY_LOCAL_MACHINE\\Software\\T]\n\"a\"=dword:1\n",
      "\xEF\xBB",
      "\n\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // A piece longer than the text gives a single Add, the whole-text reference.
    const ImportOutcome whole = ImportInPieces(text, text.size() + 1);
    // One-byte pieces split every multi-byte sequence; odd sizes split UTF-16 units at different
    // offsets; 64 splits only a few places.
    for (size_t piece : {1, 2, 3, 5, 64}) {
      SCOPED_TRACE(piece);
      EXPECT_TRUE(ImportInPieces(text, piece) == whole);
    }
  }
}

// ---- A damaged store file --------------------------------------------------------------

TEST_F(RegistryCorruptFile, BadLinesAreIgnoredAndTheFileIsBackedUpBeforeItIsRewritten) {
  // Counting the header as first, the fifth line is the bad dword, the first problem reported. The
  // garbage line and the unknown root follow, and a valid key after them must still load.
  const std::string damaged =
      "REGEDIT4\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Marquent Group\\Proxy]\n"
      "\"Debug\"=dword:00000001\n"
      "\"Broken\"=dword:xyz\n"
      "garbage \x01\x02\xff line\n"
      "[HKEY_NOWHERE\\x]\n"
      "\"Lost\"=dword:00000001\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Marquent Group\\AudioMonitor]\n"
      "\"Channel\"=dword:00000003\n";
  WriteFile(vlx::reg::StoreFile(), damaged);

  // The first read loads the store, so the damage note is written to stderr here.
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"Debug", 0), 1u);
  std::string note = testing::internal::GetCapturedStderr();
  EXPECT_NE(note.find("is damaged"), std::string::npos) << note;
  EXPECT_NE(note.find("line 5"), std::string::npos) << note;
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\AudioMonitor", L"Channel", 1), 3u);
  // The bad dword line is skipped, so the default 9 comes back.
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"Broken", 9), 9u);
  EXPECT_TRUE(CorruptBackups().empty()) << "reading must not rewrite anything";

  // The first write keeps a byte-exact copy of the damaged file, then writes a clean one.
  Key k;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kProxyKey, &k), ERROR_SUCCESS);
  testing::internal::CaptureStderr();
  // The first write after loading a damaged store copies it aside before writing a clean file.
  ASSERT_EQ(SetDword(k, L"Debug", 0), ERROR_SUCCESS);
  testing::internal::GetCapturedStderr();
  auto backups = CorruptBackups();
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(ReadFile(backups[0]), damaged);
  std::string clean = ReadFile(vlx::reg::StoreFile());
  EXPECT_EQ(clean.find("garbage"), std::string::npos);
  EXPECT_NE(clean.find("\"Channel\"=dword:00000003"), std::string::npos);

  // Later writes need no further copy.
  ASSERT_EQ(SetDword(k, L"Debug", 1), ERROR_SUCCESS);
  EXPECT_EQ(CorruptBackups().size(), 1u);
}

// 4096 fixed bytes and a section header cut short must load without crashing, give defaults, and
// be kept as the backup once the first write replaces them.
TEST_F(RegistryCorruptFile, BinaryGarbageDoesNotCrashAndIsKept) {
  std::string junk;
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 7919) & 0xFF);
  junk += "\n[HKEY_LOCAL_MACHINE\\";  // a section cut short
  WriteFile(vlx::reg::StoreFile(), junk);
  testing::internal::CaptureStderr();
  // Nothing usable loads, so the default 42 comes back.
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"Debug", 42), 42u);
  Key k;
  EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, kProxyKey, &k), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(k, L"Debug", 1), ERROR_SUCCESS);
  testing::internal::GetCapturedStderr();
  // After the write the new value reads back from the rewritten store.
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"Debug", 42), 1u);
  auto backups = CorruptBackups();
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(ReadFile(backups[0]), junk);
}

// A file damaged after it was written: cut at a line, emptied, or with lines
// appended. Each is reported (stderr and event log) and not taken as fewer
// keys silently; the first rewrite keeps the damaged file byte for byte.
TEST_F(RegistryCorruptFile, DamagedStoresAreReportedAndKeptBeforeTheyAreRewritten) {
  // Each case starts from a freshly written store, damages it, then checks what reads give, the
  // reports, and the backup made at the first rewrite.
  struct Case {
    const char* what;
    std::function<std::string(const std::string& good)> damage;
    DWORD channelAfterwards;  // what a read of AudioMonitor\Channel gives (9: lost)
  };
  const std::string proxyKey = "[HKEY_LOCAL_MACHINE\\Software\\Marquent Group\\Proxy]";
  // Cutting before "Channel" or emptying the file loses the value (the default 9 is read). Lines
  // added after the end marker are not applied: Channel stays 3 and Planted is not there.
  const Case cases[] = {
      {"cut at a line boundary",
       [](const std::string& good) { return good.substr(0, good.rfind("\"Channel\"")); }, 9},
      {"emptied", [](const std::string&) { return std::string(); }, 9},
      {"a key deletion appended",
       [&](const std::string& good) { return good + "[-HKEY_LOCAL_MACHINE\\Software\\Marquent Group]\n"; }, 3},
      {"a value deletion appended",
       [&](const std::string& good) {
         return good + "[HKEY_LOCAL_MACHINE\\Software\\Marquent Group\\AudioMonitor]\n\"Channel\"=-\n";
       },
       3},
      {"a value appended after the end",
       [&](const std::string& good) { return good + proxyKey + "\n\"Planted\"=dword:00000001\n"; }, 3},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // The fixture clears the store once per test, so each case clears it again here.
    std::filesystem::remove_all(std::filesystem::path(vlx::reg::StoreFile()).parent_path(), ec);
    {
      // The keys close at the end of the scope, once the values are written.
      Key proxy, monitor;
      ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kProxyKey, &proxy), ERROR_SUCCESS);
      ASSERT_EQ(SetDword(proxy, L"Debug", 1), ERROR_SUCCESS);
      ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\AudioMonitor", &monitor), ERROR_SUCCESS);
      ASSERT_EQ(SetDword(monitor, L"Channel", 3), ERROR_SUCCESS);
    }
    const std::string good = ReadFile(vlx::reg::StoreFile());
    // The good store ends with this marker; the cases damage the file around it.
    ASSERT_NE(good.find("; end of registry"), std::string::npos);
    const std::string damaged = c.damage(good);
    WriteFile(vlx::reg::StoreFile(), damaged);

    testing::internal::CaptureStderr();
    EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\AudioMonitor", L"Channel", 9),
              c.channelAfterwards)
        << c.what;
    // The default 0 shows a value appended after the end was not loaded.
    EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"Planted", 0), 0u) << c.what;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("is damaged"), std::string::npos) << c.what << ": " << said;
    // Besides stderr, the damage note goes to the event log file in the machine folder.
    const std::string log = ReadFile(vlxtest::MachineDir() + "/logs/eventlog.log");
    EXPECT_NE(log.find("is damaged"), std::string::npos) << c.what;

    Key proxy;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kProxyKey, &proxy), ERROR_SUCCESS);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SetDword(proxy, L"Debug", 2), ERROR_SUCCESS) << c.what;
    testing::internal::GetCapturedStderr();
    auto backups = CorruptBackups();
    ASSERT_EQ(backups.size(), 1u) << c.what;
    EXPECT_EQ(ReadFile(backups[0]), damaged) << c.what;
    // The rewritten store carries the end marker again.
    EXPECT_NE(ReadFile(vlx::reg::StoreFile()).find("; end of registry"), std::string::npos) << c.what;
  }
}

// Makes this process read the store file again, as a new process would.
void ReloadFromFile() {
  const std::string file = vlx::reg::StoreFile();
  // copy_file throws if a ".copy" is left over; the rename then puts a new file with the same
  // bytes at the store's path in one step.
  std::filesystem::copy_file(file, file + ".copy");
  std::filesystem::rename(file + ".copy", file);
}

// One limit, measured one way (the bytes a W caller reads), whichever way a
// value comes in: what is accepted is read back after a reload, whole.
TEST_F(RegistryTypes, ValuesUpToTheLimitSurviveAReloadAndLargerOnesAreRefused) {
  constexpr size_t kLimit = 1u << 20;
  // Where wchar_t is 4 bytes, as on Linux, that is 262143 characters: with the terminator, 262144
  // × 4 = 1048576 bytes.
  constexpr size_t kChars = kLimit / sizeof(wchar_t) - 1;  // with the terminator: exactly the limit
  struct Case {
    const char* what;
    std::function<LSTATUS(HKEY)> set;
    LSTATUS expected;
    size_t readBytes;  // W size read back when accepted
  };
  // terminated=false leaves the terminator out of the size passed in.
  const auto wideText = [](size_t chars, bool terminated) {
    return [=](HKEY k) {
      std::wstring s(chars, L'x');
      return RegSetValueExW(k, L"V", 0, REG_SZ, reinterpret_cast<const BYTE*>(s.c_str()),
                            static_cast<DWORD>((chars + (terminated ? 1 : 0)) * sizeof(wchar_t)));
    };
  };
  // Repeats unit until the bytes reach the count, and passes the size with its terminator as
  // REG_EXPAND_SZ through the A form.
  const auto narrowText = [](size_t bytes, const char* unit) {
    return [=](HKEY k) {
      std::string s;
      while (s.size() < bytes) s += unit;
      return RegSetValueExA(k, "V", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(s.c_str()),
                            static_cast<DWORD>(s.size() + 1));
    };
  };
  const auto binary = [](size_t bytes) {
    return [=](HKEY k) {
      std::vector<BYTE> b(bytes, 0xA5);
      return RegSetValueExW(k, L"V", 0, REG_BINARY, b.data(), static_cast<DWORD>(b.size()));
    };
  };
  // The limit is on the bytes a W read returns, terminator included. Text that fills the limit
  // without a terminator would read one unit over, so it is refused. kChars + 1 narrow bytes,
  // about a quarter of the limit, would read as (kChars + 2) wide units, so that is refused too.
  const Case cases[] = {
      {"W text at the limit", wideText(kChars, true), ERROR_SUCCESS, kLimit},
      {"W text one character over", wideText(kChars + 1, true), ERROR_INVALID_PARAMETER, 0},
      {"W text at the limit without its terminator", wideText(kLimit / sizeof(wchar_t), false),
       ERROR_INVALID_PARAMETER, 0},
      {"A text whose characters fit", narrowText(kChars, "a"), ERROR_SUCCESS, kLimit},
      {"A text of fewer bytes but too many characters", narrowText(kChars + 1, "a"), ERROR_INVALID_PARAMETER, 0},
      {"A text of three-byte characters at the limit", narrowText(kChars * 3, "\u65e5"), ERROR_SUCCESS, kLimit},
      {"binary at the limit", binary(kLimit), ERROR_SUCCESS, kLimit},
      {"binary one byte over", binary(kLimit + 1), ERROR_INVALID_PARAMETER, 0},
  };
  for (const Case& c : cases) {
    Key k;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kProxyKey, &k), ERROR_SUCCESS);
    // Clears what the previous case stored; on the first case there is nothing to delete and the
    // status is ignored.
    RegDeleteValueW(k, L"V");
    EXPECT_EQ(c.set(k), c.expected) << c.what;
    // Reading after a reload shows the accepted value was stored whole in the file, not only held
    // in memory.
    ReloadFromFile();
    DWORD type = 0, size = 0;
    LSTATUS st = RegQueryValueExW(k, L"V", nullptr, &type, nullptr, &size);
    if (c.expected == ERROR_SUCCESS) {
      EXPECT_EQ(st, ERROR_SUCCESS) << c.what;
      EXPECT_EQ(size, c.readBytes) << c.what;
    } else {
      // A refused value is not stored at all, not even cut short.
      EXPECT_EQ(st, ERROR_FILE_NOT_FOUND) << c.what;
    }
  }
}

// A change that would make the store larger than its loader takes is refused
// whole; the file and every value in it stay as they were.
TEST_F(RegistryCorruptFile, AChangeBeyondTheFileLimitIsRefusedAndNothingIsLost) {
  Key k;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kProxyKey, &k), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(k, L"Debug", 1), ERROR_SUCCESS);
  const std::string before = ReadFile(vlx::reg::StoreFile());
  // 24 values of 1 MiB: about 77 MiB of hex text.
  std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Marquent Group\\Proxy\\Big]\n";
  std::string hex;
  // One MiB of data bytes written as "a5" joined by commas: about three text bytes per data byte.
  for (size_t i = 0; i < (1u << 20); ++i) hex += i ? ",a5" : "a5";
  for (int v = 0; v < 24; ++v) text += "\"V" + std::to_string(v) + "\"=hex:" + hex + "\n";
  std::vector<std::string> problems;
  testing::internal::CaptureStderr();
  // The import is refused as a whole, with ERROR_NO_SYSTEM_RESOURCES and a note naming the 64 MiB
  // limit.
  EXPECT_EQ(vlx::reg::ImportText(text, &problems), static_cast<LSTATUS>(ERROR_NO_SYSTEM_RESOURCES));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("beyond its limit of 64 MiB"), std::string::npos) << said;
  EXPECT_EQ(ReadFile(vlx::reg::StoreFile()), before);
  Key big;
  // None of the imported key was kept in memory either, and later small writes still go through.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\Proxy\\Big", 0, KEY_READ, &big),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"Debug", 0), 1u);
  EXPECT_EQ(SetDword(k, L"Debug", 2), ERROR_SUCCESS);
}

// A store its owner made read-only is never replaced by a writable one:
// every change is refused, the file stays as it is, reads go on.
TEST_F(RegistryPersistence, AStoreItsOwnerMadeReadOnlyIsLeftAsItIs) {
  Key k;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kProxyKey, &k), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(k, L"Debug", 1), ERROR_SUCCESS);
  const std::string file = vlx::reg::StoreFile();
  const std::string before = ReadFile(file);
  // Only the owner may read; the store must not be replaced by a writable copy.
  ASSERT_EQ(::chmod(file.c_str(), 0400), 0);
  struct Change {
    const char* what;
    std::function<LSTATUS()> run;
  };
  const Change changes[] = {
      {"set a value", [&] { return SetDword(k, L"Debug", 2); }},
      {"delete a value", [&] { return RegDeleteValueW(k, L"Debug"); }},
      {"create a key", [] { Key sub; return Create(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\New", &sub); }},
      {"import a file",
       [] {
         std::vector<std::string> problems;
         return vlx::reg::ImportText("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Imported]\n\"A\"=dword:00000001\n",
                                     &problems);
       }},
  };
  testing::internal::CaptureStderr();
  for (const Change& c : changes) {
    // Each change is refused, and the file, its mode and the readable value stay unchanged.
    EXPECT_EQ(c.run(), static_cast<LSTATUS>(ERROR_ACCESS_DENIED)) << c.what;
    EXPECT_EQ(ReadFile(file), before) << c.what;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u) << c.what;
    EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"Debug", 0), 1u) << c.what;
  }
  const std::string said = testing::internal::GetCapturedStderr();
  // The note on stderr names the store's path.
  EXPECT_NE(said.find(file + " is read-only"), std::string::npos) << said;
  Key added;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\New", 0, KEY_READ, &added),
            ERROR_FILE_NOT_FOUND);
  // Writable again: changes go through.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  // Once the file is writable again, the same change succeeds.
  EXPECT_EQ(SetDword(k, L"Debug", 2), ERROR_SUCCESS);
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"Debug", 0), 2u);
}

// Values are found by name in constant time; deleting one keeps the others
// found and in creation order.
TEST_F(RegistryKeys, ManyValuesStayFoundInOrderAfterDeletions) {
  Key k;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kProxyKey, &k), ERROR_SUCCESS);
  std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Marquent Group\\Proxy]\n";
  // The dword text is read as hex, so "dword:1999" stores 0x1999; the decimal digits of 1000 + i
  // become hex digits.
  for (int i = 0; i < 2000; ++i) text += "\"Value" + std::to_string(i) + "\"=dword:" + std::to_string(1000 + i) + "\n";
  // A null problems list is accepted.
  ASSERT_EQ(vlx::reg::ImportText(text, nullptr), ERROR_SUCCESS);
  // Lower-case names delete the first value, a middle one and the next-to-last.
  for (int i : {0, 999, 1998}) ASSERT_EQ(RegDeleteValueW(k, (L"value" + std::to_wstring(i)).c_str()), ERROR_SUCCESS);
  ReloadFromFile();
  for (int i : {1, 998, 1000, 1997, 1999}) {
    EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, (L"VALUE" + std::to_wstring(i)).c_str(), 0),
              static_cast<DWORD>(std::stoul(std::to_string(1000 + i), nullptr, 16)));
  }
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"Value999", 7), 7u);
  wchar_t name[32];
  DWORD chars = 32;
  // With Value0 and Value999 deleted before it, Value1000 moves from index 1000 to 998.
  ASSERT_EQ(RegEnumValueW(k, 998, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, L"Value1000");
}

}  // namespace
