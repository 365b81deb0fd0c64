// A debug dump file in the machine's dump folder. It is created on the first
// append (a new file each time it is opened, as mode "wb" would) and closed
// when the debug switch goes off. The file is made fresh with exclusive
// creation and without following links: an existing name is removed first,
// and a link, directory or other object planted under the name is never
// written through. A file that cannot be made is simply not written.
#pragma once

#include <cstddef>
#include <string>

namespace brivant {

class CDebugDump {
 public:
  CDebugDump() = default;
  ~CDebugDump() { Close(); }
  CDebugDump(const CDebugDump&) = delete;
  CDebugDump& operator=(const CDebugDump&) = delete;

  // Appends size bytes to the file `name` (a plain file name, no folders) in
  // the dump folder, creating it on first use. False when nothing was written.
  bool Append(const std::string& name, const void* data, size_t size);
  void Close();
  bool IsOpen() const { return m_fd >= 0; }

 private:
  bool Open(const std::string& name);

  int m_fd = -1;
  bool m_failed = false;  // the last open failed: not retried until Close
};

}  // namespace brivant
