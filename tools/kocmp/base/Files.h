// Reading the tool's inputs and writing its outputs.
//
// An input is read whole, and only when it is a regular file: a FIFO, a device
// or a folder is refused before anything waits on it. Every input read is
// remembered, so that no output ever replaces one (same file by device and
// inode, or same path).
//
// An output is written to a temporary file in its own folder and renamed over
// the target only once every byte is written and flushed: a failed write (a
// full disk, say) leaves the old file as it was and no partial file behind.
// The path "-" is standard output, which takes one output per run.
//
// Both return "" or what went wrong, without the path; the tool's Tool.h
// wrappers turn that into a failure naming the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Largest input the tool reads.
static constexpr uint64_t FILE_MAX_INPUT_BYTES = 1ull << 30;

std::string FileReadInput(const std::string &sPath, std::vector<uint8_t> *pabData,
                          uint64_t qwMaxBytes = FILE_MAX_INPUT_BYTES);
// "" when sPath may be written: it is none of the inputs read so far.
std::string FileCheckOutput(const std::string &sPath);
std::string FileWriteOutput(const std::string &sPath, const void *pData, size_t nBytes);
// True when sPath names standard output.
bool FileIsStdout(const std::string &sPath);
