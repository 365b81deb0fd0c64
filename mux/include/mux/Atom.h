// The atom tree of the movie writer: every structure of a movie file is a tree
// of atoms (ISO base media "boxes"), one class per four-character code. A
// builder creates a tree, asks the root for its size and writes it in one call,
// big-endian, at a 64-bit position of a caller's buffer that is already large
// enough (the builders check lengths; atoms do not).
//
// Text is held as wide text and written as UTF-8, so names and the metadata
// XML keep characters above U+00FF; counted strings count bytes and are cut
// on a character boundary.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vlx::mp4 {

constexpr uint64_t kLargeBodyThreshold = 0xFFFFFFF8ull;  // content from which the 16-byte header is needed

// Encodes wide text as UTF-8.
std::string Utf8(std::wstring_view text);
// The longest prefix of a UTF-8 text of at most maxBytes that ends on a character boundary.
std::string Utf8Prefix(std::string_view utf8, size_t maxBytes);

// Optional sink for the writer's debug-only texts (none by default).
using DebugTextSink = void (*)(const std::wstring& text);
void SetDebugTextSink(DebugTextSink sink);
void DebugText(const std::wstring& text);

class BaseAtom {
 public:
  explicit BaseAtom(std::string_view type = "BADD");
  virtual ~BaseAtom() = default;
  BaseAtom(const BaseAtom&) = delete;
  BaseAtom& operator=(const BaseAtom&) = delete;

  // Writes the four type characters at position + 4; returns 8.
  virtual uint64_t WriteHeader(uint64_t position, uint8_t* buffer);
  // Writes the payload at position; returns its length (the body size).
  virtual uint64_t WriteBody(uint64_t position, uint8_t* buffer) = 0;
  virtual uint64_t WriteChildren(uint64_t position, uint8_t* buffer) { return 0; }
  // Shifts absolute file offsets held in the atom.
  virtual void Relocate(int64_t delta) {}
  // Serialises the whole atom; returns its total size.
  virtual uint64_t Write(uint64_t position, uint8_t* buffer);
  virtual uint64_t GetSize() const;
  virtual uint64_t GetHeaderSize() const;
  virtual uint64_t HeaderSizeFor(uint64_t content) const;
  virtual bool IsLargeSize() const { return GetHeaderSize() != 8; }
  virtual bool HasContent() const { return m_bodySize != 0; }
  virtual bool HasChildren() const { return false; }

  const std::string& GetType() const { return m_type; }
  uint64_t GetBodySize() const { return m_bodySize; }

  // Serialisation helpers; each returns the bytes written.
  static uint64_t WriteUInt(uint64_t position, uint64_t value, int width, uint8_t* buffer);
  static uint64_t WriteText(uint64_t position, std::string_view utf8, uint8_t* buffer);
  static uint64_t WriteFixedText(uint64_t position, std::string_view utf8, uint64_t width, uint8_t* buffer);
  static uint64_t WriteCountedText(uint64_t position, std::string_view utf8, uint8_t* buffer);
  static uint64_t WriteCountedTextField(uint64_t position, std::string_view utf8, uint64_t width, uint8_t* buffer);
  // Version byte and 24-bit flags of a full atom.
  static uint64_t WriteVersionFlags(uint64_t position, uint8_t version, uint32_t flags, uint8_t* buffer);

 protected:
  void SetType(std::string_view type) { m_type = std::string(type); }
  // Bytes after the header: body and children.
  virtual uint64_t ContentSize() const { return m_bodySize; }

  uint64_t m_bodySize = 0;
  std::string m_type;
};

class ContainerBaseAtom : public BaseAtom {
 public:
  explicit ContainerBaseAtom(std::string_view type) : BaseAtom(type) {}

  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override { return 0; }
  uint64_t WriteChildren(uint64_t position, uint8_t* buffer) override;
  bool HasContent() const override { return !m_children.empty(); }
  bool HasChildren() const override { return !m_children.empty(); }

  // Appends the atom and takes ownership; null is ignored. Returns the atom.
  virtual BaseAtom* AddChild(std::unique_ptr<BaseAtom> atom);
  // Removes the first entry that is this atom and hands it back, not destroyed.
  virtual std::unique_ptr<BaseAtom> RemoveChild(BaseAtom* atom);

  template <typename T>
  T* Add(std::unique_ptr<T> atom) {
    T* raw = atom.get();
    AddChild(std::unique_ptr<BaseAtom>(std::move(atom)));
    return raw;
  }

  BaseAtom* FindChild(std::string_view type) const;
  // Cyclic search: from the cursor on; the cursor moves past the match, or is
  // emptied when nothing from it on matches.
  BaseAtom* FindNextChild(std::string_view type);
  void ResetFind() { m_cursor = kNoCursor; }
  size_t ChildCount() const { return m_children.size(); }
  BaseAtom* Child(size_t i) const { return m_children[i].get(); }

 protected:
  uint64_t ContentSize() const override;

 private:
  static constexpr size_t kNoCursor = static_cast<size_t>(-1);
  std::vector<std::unique_ptr<BaseAtom>> m_children;
  size_t m_cursor = kNoCursor;
};

// Headerless root of every tree a builder writes: only its children.
class MovieAtom : public ContainerBaseAtom {
 public:
  MovieAtom() : ContainerBaseAtom("") {}
  uint64_t Write(uint64_t position, uint8_t* buffer) override { return WriteChildren(position, buffer); }
  uint64_t GetSize() const override { return ContentSize(); }
  uint64_t GetHeaderSize() const override { return 0; }
};

// Plain containers.
#define VLX_MP4_CONTAINER(Name, code)                      \
  class Name : public ContainerBaseAtom {                  \
   public:                                                 \
    Name() : ContainerBaseAtom(code) {}                    \
  };
VLX_MP4_CONTAINER(Moov, "moov")
VLX_MP4_CONTAINER(Trak, "trak")
VLX_MP4_CONTAINER(Mdia, "mdia")
VLX_MP4_CONTAINER(Minf, "minf")
VLX_MP4_CONTAINER(Dinf, "dinf")
VLX_MP4_CONTAINER(Mvex, "mvex")
VLX_MP4_CONTAINER(Moof, "moof")
VLX_MP4_CONTAINER(Traf, "traf")
VLX_MP4_CONTAINER(Mfra, "mfra")
#undef VLX_MP4_CONTAINER

}  // namespace vlx::mp4
