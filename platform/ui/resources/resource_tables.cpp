// The module resource tables and their chain: each module's generated
// tables (vlx_add_resources) and its dialogs and strings (ResourceTable)
// register here; every lookup of a resource goes through Find.
#include <dlfcn.h>
#include <sys/auxv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <set>
#include <vector>

#include "resources_internal.h"
#include "win/kernel.h"
#include "win/resource.h"

namespace {

using vlx::resources::kDialog;
using vlx::resources::kString;

struct Table {
  HINSTANCE module;
  const vlx::gdi::ResourceEntry* key;  // as registered
  std::vector<vlx::gdi::ResourceEntry> entries;
};

struct Tables {
  std::mutex lock;
  std::vector<Table> tables;      // registration order
  std::vector<HINSTANCE> chain;   // joining order (the program is put first when searched)
  std::set<std::pair<WORD, WORD>> logged;  // missing ones already logged
};

Tables& TheTables() {
  static Tables* t = new Tables;
  return *t;
}

// Logs a missing resource once per type and id.
void LogMissing(WORD type, WORD id) {
  Tables& t = TheTables();
  std::lock_guard lock(t.lock);
  if (!t.logged.insert({type, id}).second) return;
  const char* what = type == kDialog                    ? "dialog template"
                     : type == kString                  ? "string"
                     : type == vlx::gdi::kResourceBitmap ? "bitmap resource"
                     : type == vlx::gdi::kResourceIcon   ? "icon resource"
                                                         : "resource";
  std::fprintf(stderr, "%s: no %s %u in the resource chain or module asked\n", program_invocation_short_name, what, id);
}

std::vector<HINSTANCE> ChainLocked(Tables& t) {
  std::vector<HINSTANCE> out;
  const HINSTANCE program = vlx::gdi::ProgramModule();
  if (std::find(t.chain.begin(), t.chain.end(), program) != t.chain.end()) out.push_back(program);
  for (HINSTANCE m : t.chain)
    if (m != program) out.push_back(m);
  return out;
}

}  // namespace

namespace vlx::resources {

const vlx::gdi::ResourceEntry* Find(HINSTANCE module, WORD type, WORD id) {
  const vlx::gdi::ResourceEntry* e = vlx::gdi::FindResourceEntry(module, type, id);
  if (!e) {
    LogMissing(type, id);
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  }
  return e;
}

}  // namespace vlx::resources

namespace vlx::gdi {

HINSTANCE ModuleOf(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info)) return nullptr;
  return info.dli_fbase;
}

HINSTANCE ProgramModule() {
  static HINSTANCE program = [] {
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(getauxval(AT_ENTRY)), &info) ? info.dli_fbase : nullptr;
  }();
  return program;
}

void RegisterResources(HINSTANCE module, const ResourceEntry* entries, size_t count) {
  Tables& t = TheTables();
  std::lock_guard lock(t.lock);
  t.tables.push_back({module, entries, std::vector<ResourceEntry>(entries, entries + count)});
  if (std::find(t.chain.begin(), t.chain.end(), module) == t.chain.end()) t.chain.push_back(module);
}

void UnregisterResources(HINSTANCE module) {
  Tables& t = TheTables();
  std::lock_guard lock(t.lock);
  std::erase_if(t.tables, [&](const Table& m) { return m.module == module; });
  std::erase(t.chain, module);
}

void UnregisterResources(HINSTANCE module, const ResourceEntry* entries) {
  Tables& t = TheTables();
  std::lock_guard lock(t.lock);
  std::erase_if(t.tables, [&](const Table& m) { return m.module == module && m.key == entries; });
  // A module whose last table goes (it unloads) leaves the chain.
  if (std::none_of(t.tables.begin(), t.tables.end(), [&](const Table& m) { return m.module == module; }))
    std::erase(t.chain, module);
}

std::vector<HINSTANCE> ResourceChain() {
  Tables& t = TheTables();
  std::lock_guard lock(t.lock);
  return ChainLocked(t);
}

void JoinResourceChain(HINSTANCE module) {
  Tables& t = TheTables();
  std::lock_guard lock(t.lock);
  if (module && std::find(t.chain.begin(), t.chain.end(), module) == t.chain.end()) t.chain.push_back(module);
}

void LeaveResourceChain(HINSTANCE module) {
  Tables& t = TheTables();
  std::lock_guard lock(t.lock);
  std::erase(t.chain, module);
}

const ResourceEntry* FindResourceEntry(HINSTANCE module, WORD type, WORD id) {
  Tables& t = TheTables();
  std::lock_guard lock(t.lock);
  const std::vector<HINSTANCE> order = module ? std::vector<HINSTANCE>{module} : ChainLocked(t);
  for (HINSTANCE m : order)
    for (const Table& table : t.tables) {
      if (table.module != m) continue;
      for (const ResourceEntry& e : table.entries)
        if (e.type == type && e.id == id) return &e;  // entries live as long as their table
    }
  return nullptr;
}

}  // namespace vlx::gdi

namespace vlx::ui {

using vlx::resources::Find;
using vlx::resources::kDialog;
using vlx::resources::kString;

ResourceTable::ResourceTable(std::vector<DialogResource> dialogs, std::vector<StringResource> strings)
    : module_(ModuleOf(this)), dialogs_(std::move(dialogs)), strings_(std::move(strings)) {
  Register();
}

ResourceTable::ResourceTable(HINSTANCE module, std::vector<DialogResource> dialogs,
                             std::vector<StringResource> strings)
    : module_(module), dialogs_(std::move(dialogs)), strings_(std::move(strings)) {
  Register();
}

void ResourceTable::Register() {
  // A table outside any module's data (on the heap) is the program's.
  if (!module_) module_ = ProgramModule();
  for (const DialogResource& d : dialogs_)
    entries_.push_back({kDialog, d.id, 0, reinterpret_cast<const unsigned char*>(&d.dialog), sizeof d.dialog});
  for (const StringResource& s : strings_) {
    const wchar_t* text = s.text ? s.text : L"";
    entries_.push_back({kString, s.id, 0, reinterpret_cast<const unsigned char*>(text), std::wcslen(text)});
  }
  vlx::gdi::RegisterResources(module_, entries_.data(), entries_.size());
}

ResourceTable::~ResourceTable() { vlx::gdi::UnregisterResources(module_, entries_.data()); }

HINSTANCE ProgramModule() { return vlx::gdi::ProgramModule(); }
std::vector<HINSTANCE> ResourceChain() { return vlx::gdi::ResourceChain(); }
void JoinResourceChain(HINSTANCE module) { vlx::gdi::JoinResourceChain(module); }
void LeaveResourceChain(HINSTANCE module) { vlx::gdi::LeaveResourceChain(module); }

HINSTANCE FindResourceModule(LPCWSTR name, LPCWSTR type) {
  if (!IS_INTRESOURCE(name) || !IS_INTRESOURCE(type)) return nullptr;
  const WORD t = static_cast<WORD>(reinterpret_cast<uintptr_t>(type));
  const WORD id = static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
  if (!Find(nullptr, t, id)) return nullptr;
  for (HINSTANCE m : ResourceChain())
    if (vlx::gdi::FindResourceEntry(m, t, id)) return m;
  return nullptr;
}

}  // namespace vlx::ui
