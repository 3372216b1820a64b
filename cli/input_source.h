// The tool's input: a file named on the command line, or standard input for "-", read in pieces
// so that an import holds one record at a time rather than the whole file. Input that cannot be
// read is an InputError naming the file and the system's reason ("data: cannot read: Is a
// directory"), never an empty input.
//
//   vornix::cli::InputSource input = vornix::cli::InputSource::open(file, streams.in);
//   vornix::JsonRecordReader reader(input.reader(), keys, vornix::JsonTextForm::detect);
#pragma once

#include <cstddef>
#include <istream>
#include <stdexcept>
#include <string>

#include "vornix/containers/json_container.h"

namespace vornix::cli {

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class InputSource {
 public:
  // "-" is standard input: the process's file descriptor 0 when `in` is std::cin, else `in`
  // itself (the commands run in-process with a string stream). Throws InputError when the file
  // cannot be opened or standard input is closed.
  static InputSource open(const std::string& file, std::istream& in);

  ~InputSource();
  InputSource(InputSource&& other) noexcept;
  InputSource& operator=(InputSource&&) = delete;
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;

  // "<stdin>" or the file's name, as messages say it.
  const std::string& name() const noexcept { return name_; }

  // Fills up to `size` characters; 0 at the end. Throws InputError when reading fails.
  std::size_t readSome(char* buffer, std::size_t size);

  // readSome as a JsonRecordReader source; the InputSource must outlive the reader.
  JsonRecordReader::ReadSome reader() {
    return [this](char* buffer, std::size_t size) { return readSome(buffer, size); };
  }

 private:
  InputSource(std::string name, int descriptor, std::istream* stream, bool owned) noexcept
      : name_(std::move(name)), descriptor_(descriptor), stream_(stream), owned_(owned) {}

  std::string name_;
  int descriptor_ = -1;
  std::istream* stream_ = nullptr;
  bool owned_ = false;  // the descriptor is closed with the source
};

}  // namespace vornix::cli
