// The ".idx" media index of a broadcast media file: 16-byte little-endian
// records, one per frame (file offset u64, size u32, picture type in the low
// two bits of a u16, a second u16), read in blocks of records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vlx::mp4 {

struct MediaIndexRecord {
  uint64_t offset = 0;
  uint32_t size = 0;
  uint16_t pictureType = 0;  // 1 I, 2 P, 3 B
  uint16_t second = 0;
};

constexpr size_t kMediaIndexRecordSize = 16;

class CMediaIndexReader {
 public:
  explicit CMediaIndexReader(size_t blockRecords = 512);
  ~CMediaIndexReader();
  CMediaIndexReader(const CMediaIndexReader&) = delete;
  CMediaIndexReader& operator=(const CMediaIndexReader&) = delete;

  // Opens an index; a file whose length is not a whole number of records is
  // refused (a truncated index would end the table in the middle of a frame).
  bool Open(const std::string& path);
  // The next record; false at the end of the index or on a read failure
  // (GetError says which; empty at a clean end).
  bool ReadRecord(MediaIndexRecord& record);
  uint64_t RecordCount() const { return m_recordCount; }
  const std::string& GetError() const { return m_error; }

 private:
  bool ReadBlock();

  size_t m_blockRecords;
  int m_fd = -1;
  uint64_t m_recordCount = 0;
  uint64_t m_blockPosition = 0;  // file position of the current block
  std::vector<uint8_t> m_block;
  size_t m_inBlock = 0;          // records in the current block
  size_t m_next = 0;             // next record of the current block
  bool m_started = false;
  std::string m_error;
};

// Whole reads and writes at a file offset (EINTR retried); false on a short
// read (past the end of the file) or a failed write.
bool ReadFileAt(int fd, uint8_t* data, size_t size, uint64_t offset);
bool WriteFileAt(int fd, const uint8_t* data, size_t size, uint64_t offset);

// A track's media path (held with '\' separators) as a local file path.
std::string LocalMediaPath(const std::wstring& name);
// The index path: the media path with its last '.' turned into '_', plus ".idx".
std::wstring MediaIndexPath(const std::wstring& name);

}  // namespace vlx::mp4
