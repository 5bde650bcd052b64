// The channel record: one open file, named by its channel number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/host.h"

namespace vrix {

// The mode codes an open asks for.
enum class Mode : std::uint8_t {
  Input = 1,    // sequential text input
  Append = 8,   // lines added behind the file's data
  Binary = 32,  // bytes read at a position
};

inline constexpr int kFirstChannel = 1;
inline constexpr int kLastChannel = 255;

// The buffer size of a sequential channel opened with the default record
// length.
inline constexpr std::uint16_t kDefaultCapacity = 512;

struct Channel {
  std::uint8_t number = 0;
  Mode mode = Mode::Input;
  host::Handle handle = -1;
  // Input: cleared at the end of the data, for good. Binary: what the last
  // positioned read found (cleared when it got fewer bytes than asked).
  bool dataAvailable = true;
  bool characterDevice = false;
  std::uint16_t capacity = kDefaultCapacity;
  std::uint16_t fillCount = 0;    // input: valid bytes in the buffer
  std::uint64_t deviceBytes = 0;  // input from a device: bytes taken in all
  // Input: index of the next byte to deliver. Append: bytes waiting to be
  // written.
  std::uint16_t readIndex = 0;
  std::unique_ptr<unsigned char[]> buffer;
  std::string canonicalName;    // the key of the same-file test
  host::FileIdentity identity;  // the same test for names that differ
  // Binary: a block of the file read ahead for positioned reads, holding
  // blockSize bytes from offset blockStart (see readAt).
  std::unique_ptr<unsigned char[]> block;
  std::int64_t blockStart = 0;
  std::size_t blockSize = 0;
  bool blockReachesEnd = false;   // the block's read met the end of the file
  std::size_t blockCapacity = 0;  // what the block holds, once it is made
  // Append on a disk file: the lines written wait here until the close
  // lands them, so that the block reaches the file whole or not at all
  // (see output.h), with what puts the file back, and how lines end.
  std::string held;
  host::TakeBack takeBack;
  bool reachedFile = false;  // some of the block went to the file
  bool guarded = false;      // a signal that ends the program takes it back
  host::Failure takeBackFailure = host::Failure::none;  // of a take-back that failed
  std::string_view lineEnd = "\r\n";
  // The length the file had when last asked for, or -1: it sizes the block
  // of a small file, so that reading it ahead takes no more memory than it.
  std::int64_t lengthSeen = -1;
  // The length the open found, until the length is first asked for; -1
  // once asked, or where the open did not tell it.
  std::int64_t lengthAtOpen = -1;
  // Input: the trace has said that a field met a line feed alone.
  bool toldLoneLineFeed = false;
};

}  // namespace vrix
