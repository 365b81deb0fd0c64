// The wire form of call arguments (integers, GUIDs, BSTRs, VARIANTs, objects)
// and the tables of interface and by-value marshallers.
#include <cstring>
#include <map>
#include <mutex>

#include "rpc_transport.h"

namespace vlx::com::rpc {
namespace {

constexpr uint32_t kNullBstr = 0xFFFFFFFFu;
constexpr uint8_t kObjectNull = 0;
constexpr uint8_t kObjectByValue = 1;
// A VT_BYREF | VT_VARIANT may point at a plain value, nothing deeper.
constexpr int kMaxVariantDepth = 1;

}  // namespace

// The sizes are the bytes copied from a VARIANT's value union. For example, VT_BOOL gives 2 and
// VT_DATE gives 8. VT_EMPTY and VT_NULL give 0, so only their type crosses. The writer and the
// reader both use this table, so changing a size here changes the wire on both sides.
int VariantValueSize(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
      return 0;
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
    case VT_HRESULT:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    default:
      return -1;
  }
}

namespace {

// Every thread shares these tables, and each read or change takes mutex. Interface marshallers are
// keyed by IID. By-value marshallers are a list tried in order.
struct MarshallerTables {
  std::mutex mutex;
  std::map<GUID, InterfaceMarshaller> interfaces;
  std::vector<ByValueMarshaller> byValue;
};

// Never destroyed: proxies may be released from static destructors. XML
// documents cross by value from the tables' first use on.
MarshallerTables& Tables() {
  // The function-local static is initialised once, even when the first calls come from several
  // threads. Pushing the XML marshaller here puts it at the head of the list before any
  // RegisterByValueMarshaller call can add another.
  static MarshallerTables* tables = [] {
    auto* t = new MarshallerTables;
    t->byValue.push_back(XmlByValueMarshaller());
    return t;
  }();
  return *tables;
}

// Returns a copy taken under the lock, so the serialize and deserialize calls made while walking
// it run with the mutex released.
std::vector<ByValueMarshaller> ByValueList() {
  std::lock_guard<std::mutex> lock(Tables().mutex);
  return Tables().byValue;
}

}  // namespace

// ---- Writer ----------------------------------------------------------------------------------
void WireWriter::U16(uint16_t v) {
  // Writes the low byte first, so 0x1234 gives 0x34 then 0x12. U32 and U64 build on this, matching
  // the reader's shifts.
  U8(static_cast<uint8_t>(v));
  U8(static_cast<uint8_t>(v >> 8));
}
void WireWriter::U32(uint32_t v) {
  for (int k = 0; k < 4; ++k) U8(static_cast<uint8_t>(v >> (8 * k)));
}
void WireWriter::U64(uint64_t v) {
  U32(static_cast<uint32_t>(v));
  U32(static_cast<uint32_t>(v >> 32));
}
// Data1 to Data3 go as little-endian integers and Data4 as its 8 raw bytes, the order in which
// WireReader::Guid reads them back.
void WireWriter::Guid(REFGUID g) {
  U32(g.Data1);
  U16(g.Data2);
  U16(g.Data3);
  data_.insert(data_.end(), g.Data4, g.Data4 + 8);
}
void WireWriter::Bytes(const void* data, size_t size) {
  // An oversized block fails the writer with the error of the side it marshals for, and nothing is
  // written, not even the length.
  if (size > kMaxFrameBytes) {
    Fail(serverSide_ ? RPC_E_SERVER_CANTMARSHAL_DATA : RPC_E_CLIENT_CANTMARSHAL_DATA);
    return;
  }
  U32(static_cast<uint32_t>(size));
  const auto* p = static_cast<const BYTE*>(data);
  data_.insert(data_.end(), p, p + size);
}
void WireWriter::Bstr(const wchar_t* text) {
  if (!text) {
    U32(kNullBstr);
    return;
  }
  // A BSTR's byte length may be odd (SysAllocStringByteLen): keep it exactly.
  Bytes(text, SysStringByteLen(const_cast<BSTR>(text)));
}
// Takes a character count instead of a BSTR's stored length, so plain wide strings such as
// literals can be written. "xmldom" with 6 gives 6 * sizeof(wchar_t) bytes.
void WireWriter::Bstr(const wchar_t* text, size_t chars) { Bytes(text, chars * sizeof(wchar_t)); }

HRESULT WireWriter::Variant(const VARIANT& v) { return VariantAt(v, 0); }

// A VARIANT crosses as its u16 type, flags included, then its value. Flags other than VT_BYREF, or
// VT_BYREF with a null pointer, fail before anything is written.
HRESULT WireWriter::VariantAt(const VARIANT& v, int depth) {
  const HRESULT cannot = serverSide_ ? RPC_E_SERVER_CANTMARSHAL_DATA : RPC_E_CLIENT_CANTMARSHAL_DATA;
  const VARTYPE base = v.vt & VT_TYPEMASK;
  const bool byref = (v.vt & VT_BYREF) != 0;
  if ((v.vt & ~(VT_TYPEMASK | VT_BYREF)) != 0 || (byref && !v.byref)) {
    Fail(cannot);
    return cannot;
  }
  U16(v.vt);
  const int plain = VariantValueSize(base);
  if (plain >= 0) {
    // A by-reference value is copied from the storage it points at, and any other from the start
    // of the value union. VT_BYREF | VT_I4 copies the 4 bytes at v.byref.
    const void* value = byref ? v.byref : static_cast<const void*>(&v.llVal);
    if (plain > 0) data_.insert(data_.end(), static_cast<const BYTE*>(value), static_cast<const BYTE*>(value) + plain);
    return status_;
  }
  switch (base) {
    case VT_BSTR:
      Bstr(byref ? *v.pbstrVal : v.bstrVal);
      return status_;
    case VT_VARIANT:
      // Only one level is allowed. VT_BYREF | VT_VARIANT at depth 0 writes the inner VARIANT at
      // depth 1, right after the outer type. An inner VT_BYREF | VT_VARIANT at depth 1 breaks to
      // the failure below.
      if (!byref || depth >= kMaxVariantDepth) break;
      return VariantAt(*v.pvarVal, depth + 1);
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      if (byref) break;
      IUnknown* object = v.punkVal;
      if (!object) {
        U8(kObjectNull);
        return status_;
      }
      // Marshallers are asked in list order. S_FALSE means the object is not their kind and moves
      // on to the next, while a failure stops the search. An object that no marshaller takes falls
      // through to the failure below.
      for (const ByValueMarshaller& m : ByValueList()) {
        std::string bytes;
        const HRESULT hr = m.serialize(object, &bytes);
        if (hr == S_FALSE) continue;
        if (FAILED(hr)) {
          Fail(hr);
          return hr;
        }
        U8(kObjectByValue);
        Bstr(m.name, std::wcslen(m.name));
        Bytes(bytes.data(), bytes.size());
        return status_;
      }
      break;
    }
    default:
      break;
  }
  Fail(cannot);
  return cannot;
}

// A null object crosses as id 0. Any other object is exported by the context, and its id is
// written. Without a context the writer fails with E_UNEXPECTED.
HRESULT WireWriter::Interface(IUnknown* object, REFIID iid) {
  if (!object) {
    U64(0);
    return status_;
  }
  uint64_t id = 0;
  const HRESULT hr = context_ ? context_->ExportInterface(object, iid, &id) : E_UNEXPECTED;
  if (FAILED(hr)) {
    Fail(hr);
    return hr;
  }
  U64(id);
  return status_;
}

// ---- Reader ----------------------------------------------------------------------------------
bool WireReader::Take(void* out, size_t n) {
  // Comparing size_ - pos_ with n cannot overflow, as pos_ + n could. Once a read fails, ok_ makes
  // every later read fail too.
  if (!ok_ || size_ - pos_ < n) return Malformed();
  if (n) std::memcpy(out, data_ + pos_, n);
  pos_ += n;
  return true;
}
bool WireReader::U8(uint8_t* v) { return Take(v, 1); }
bool WireReader::U16(uint16_t* v) {
  BYTE b[2];
  if (!Take(b, 2)) return false;
  *v = static_cast<uint16_t>(b[0] | b[1] << 8);
  return true;
}
bool WireReader::U32(uint32_t* v) {
  BYTE b[4];
  if (!Take(b, 4)) return false;
  *v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
       static_cast<uint32_t>(b[3]) << 24;
  return true;
}
bool WireReader::U64(uint64_t* v) {
  uint32_t lo = 0, hi = 0;
  if (!U32(&lo) || !U32(&hi)) return false;
  *v = static_cast<uint64_t>(hi) << 32 | lo;
  return true;
}
bool WireReader::I32(int32_t* v) {
  uint32_t u = 0;
  if (!U32(&u)) return false;
  *v = static_cast<int32_t>(u);
  return true;
}
bool WireReader::Guid(GUID* g) {
  return U32(&g->Data1) && U16(&g->Data2) && U16(&g->Data3) && Take(g->Data4, 8);
}
bool WireReader::Bytes(std::string* out) {
  uint32_t n = 0;
  if (!U32(&n)) return false;
  // The length is checked against what remains before any copy, so an announced length larger than
  // the frame fails instead of reading past it.
  if (Remaining() < n) return Malformed();
  out->assign(reinterpret_cast<const char*>(data_ + pos_), n);
  pos_ += n;
  return true;
}
bool WireReader::Bstr(BSTR* out) {
  *out = nullptr;
  uint32_t n = 0;
  if (!U32(&n)) return false;
  // The all-ones length gives a null BSTR, which the reader keeps apart from an empty string of
  // length 0. SysAllocStringByteLen keeps an odd byte count exactly.
  if (n == kNullBstr) return true;
  if (Remaining() < n) return Malformed();
  BSTR s = SysAllocStringByteLen(reinterpret_cast<const char*>(data_ + pos_), n);
  if (!s) return Malformed();
  pos_ += n;
  *out = s;
  return true;
}

bool WireReader::Variant(VARIANT* out, VARTYPE* wireType) { return VariantAt(out, wireType, 0); }

bool WireReader::VariantAt(VARIANT* out, VARTYPE* wireType, int depth) {
  // Initialising first leaves out as a valid empty VARIANT on every failure path. wireType gets
  // the type as sent, flags included, while out only ever gets the plain type: by-reference values
  // arrive as values of their own.
  VariantInit(out);
  uint16_t vt = 0;
  if (!U16(&vt)) return false;
  if (wireType) *wireType = vt;
  const VARTYPE base = vt & VT_TYPEMASK;
  const bool byref = (vt & VT_BYREF) != 0;
  if ((vt & ~(VT_TYPEMASK | VT_BYREF)) != 0) return Malformed();
  const int plain = VariantValueSize(base);
  if (plain >= 0) {
    if (!Take(&out->llVal, static_cast<size_t>(plain))) return false;
    out->vt = base;
    return true;
  }
  switch (base) {
    case VT_BSTR:
      if (!Bstr(&out->bstrVal)) return false;
      out->vt = VT_BSTR;
      return true;
    case VT_VARIANT:
      if (!byref || depth >= kMaxVariantDepth) return Malformed();
      // The inner VARIANT fills out, and wireType keeps the outer VT_BYREF | VT_VARIANT.
      return VariantAt(out, nullptr, depth + 1);
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      if (byref) return Malformed();
      uint8_t kind = 0;
      if (!U8(&kind)) return false;
      if (kind == kObjectNull) {
        out->vt = base;
        return true;
      }
      if (kind != kObjectByValue) return Malformed();
      BSTR name = nullptr;
      std::string bytes;
      if (!Bstr(&name) || !Bytes(&bytes)) {
        SysFreeString(name);
        return false;
      }
      const std::wstring kindName(name ? name : L"", SysStringLen(name));
      SysFreeString(name);
      for (const ByValueMarshaller& m : ByValueList()) {
        if (kindName != m.name) continue;
        IDispatch* object = nullptr;
        // refused_ is set only here, where the bytes parsed but the marshaller would not rebuild
        // an object. A name that no marshaller knows is only malformed.
        if (FAILED(m.deserialize(bytes, &object)) || !object) {
          refused_ = true;
          return Malformed();
        }
        if (base == VT_DISPATCH) {
          out->pdispVal = object;
        } else {
          out->punkVal = object;  // an IDispatch is an IUnknown: the reference moves over
        }
        out->vt = base;
        return true;
      }
      return Malformed();
    }
    default:
      return Malformed();
  }
}

// Mirrors WireWriter::Interface. Id 0 gives a null pointer with S_OK, and a truncated id gives
// RPC_E_INVALID_DATAPACKET.
HRESULT WireReader::Interface(REFIID iid, void** ppv) {
  *ppv = nullptr;
  uint64_t id = 0;
  if (!U64(&id)) return RPC_E_INVALID_DATAPACKET;
  if (id == 0) return S_OK;
  if (!context_) return E_UNEXPECTED;
  return context_->ImportInterface(id, iid, ppv);
}

// ---- Tables ---------------------------------------------------------------------------------
bool RegisterInterfaceMarshaller(const InterfaceMarshaller& marshaller) {
  std::lock_guard<std::mutex> lock(Tables().mutex);
  // try_emplace keeps the first marshaller registered for an IID and drops later ones, yet the
  // call still returns true.
  Tables().interfaces.try_emplace(marshaller.iid, marshaller);
  return true;
}

bool FindInterfaceMarshaller(REFIID iid, InterfaceMarshaller* out) {
  std::lock_guard<std::mutex> lock(Tables().mutex);
  auto it = Tables().interfaces.find(iid);
  if (it == Tables().interfaces.end()) return false;
  *out = it->second;
  return true;
}

bool RegisterByValueMarshaller(const ByValueMarshaller& marshaller) {
  std::lock_guard<std::mutex> lock(Tables().mutex);
  // A second marshaller under a name already taken is ignored and reported as success, so the XML
  // one keeps "xmldom".
  for (const ByValueMarshaller& m : Tables().byValue) {
    if (std::wcscmp(m.name, marshaller.name) == 0) return true;
  }
  Tables().byValue.push_back(marshaller);
  return true;
}

}  // namespace vlx::com::rpc
