// port_file.h - the file in which `serve` tells the port it listens on: written whole (a reader
// sees all of it or nothing) and only where there is no file yet or a regular file, never over a
// device, a pipe, a link or a folder; removed on stop when it is still the one written.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_PORT_FILE_H
#define CORVANE_ZONED_PORT_FILE_H

#include <sys/types.h>

#include <string>

namespace corvane::zoned {

class PortFile {
 public:
  // Writes "PORT\n" to `path`; false with the reason in `error` when it may not or cannot.
  bool Write(const std::string& path, int port, std::string& error);
  // Removes the file written, unless something else has taken its place since.
  void Remove();

 private:
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_PORT_FILE_H
