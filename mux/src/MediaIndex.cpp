// The .idx media index: one 16-byte little-endian record per frame, in frame
// order.
#include "mux/MediaIndex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mux/Atom.h"
#include "win/format.h"

namespace vlx::mp4 {

namespace {
uint64_t LittleEndian(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
}  // namespace

CMediaIndexReader::CMediaIndexReader(size_t blockRecords) : m_blockRecords(blockRecords == 0 ? 1 : blockRecords) {}

CMediaIndexReader::~CMediaIndexReader() {
  if (m_fd >= 0) ::close(m_fd);
}

bool CMediaIndexReader::Open(const std::string& path) {
  if (m_fd >= 0) ::close(m_fd);
  m_error.clear();
  m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (m_fd < 0) {
    m_error = "cannot open the media index " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(m_fd, &st) != 0 || st.st_size < 0) {
    m_error = "cannot read the media index " + path;
  } else if (static_cast<uint64_t>(st.st_size) % kMediaIndexRecordSize != 0) {
    m_error = "the media index " + path + " is truncated (" + std::to_string(st.st_size) + " bytes)";
  }
  if (!m_error.empty()) {
    ::close(m_fd);
    m_fd = -1;
    m_recordCount = 0;
    return false;
  }
  m_recordCount = static_cast<uint64_t>(st.st_size) / kMediaIndexRecordSize;
  m_blockPosition = 0;
  m_inBlock = m_next = 0;
  m_started = false;
  m_error.clear();
  return true;
}

bool CMediaIndexReader::ReadBlock() {
  if (m_started) m_blockPosition += m_blockRecords * kMediaIndexRecordSize;
  m_started = true;
  m_block.resize(m_blockRecords * kMediaIndexRecordSize);
  size_t got = 0;
  while (got < m_block.size()) {
    const ssize_t n = ::pread(m_fd, m_block.data() + got, m_block.size() - got, static_cast<off_t>(m_blockPosition + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      DebugText(vlx::Format(127, L"Read Idx exception: %i", errno));
      m_error = std::string("media index read failed: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got % kMediaIndexRecordSize != 0) {
    m_error = "the media index ends inside a record";
    return false;
  }
  m_inBlock = got / kMediaIndexRecordSize;
  m_next = 0;
  return m_inBlock != 0;
}

bool CMediaIndexReader::ReadRecord(MediaIndexRecord& record) {
  if (m_fd < 0) {
    if (m_error.empty()) m_error = "no media index is open";
    return false;
  }
  if (m_next >= m_inBlock && (m_inBlock != 0 && m_inBlock < m_blockRecords)) return false;  // short last block read
  if (m_next >= m_inBlock && !ReadBlock()) return false;
  const uint8_t* p = m_block.data() + m_next * kMediaIndexRecordSize;
  record.offset = LittleEndian(p, 8);
  record.size = static_cast<uint32_t>(LittleEndian(p + 8, 4));
  record.pictureType = static_cast<uint16_t>(LittleEndian(p + 12, 2) & 3);
  record.second = static_cast<uint16_t>(LittleEndian(p + 14, 2) & 3);
  ++m_next;
  return true;
}

bool ReadFileAt(int fd, uint8_t* data, size_t size, uint64_t offset) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, data + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool WriteFileAt(int fd, const uint8_t* data, size_t size, uint64_t offset) {
  size_t put = 0;
  while (put < size) {
    const ssize_t n = ::pwrite(fd, data + put, size - put, static_cast<off_t>(offset + put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    put += static_cast<size_t>(n);
  }
  return true;
}

std::string LocalMediaPath(const std::wstring& name) {
  std::string path = Utf8(name);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::wstring MediaIndexPath(const std::wstring& name) {
  std::wstring path = name;
  const size_t dot = path.rfind(L'.');
  if (dot != std::wstring::npos) path[dot] = L'_';
  return path + L".idx";
}

}  // namespace vlx::mp4
