// Reading one bundle: a gzip-compressed tar archive, streamed once with
// libarchive and never unpacked to disk. Only regular files under
// QuorbelinDiagnostic/ are kept; everything else a bundle may hold (links,
// devices, absolute or ".." names) is passed over and noted, and every
// member is read with bounded memory and time whatever its size: holes of
// sparse members are never expanded, the notes and names kept are counted
// and cut, and reading stops at a deadline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace grindle::inspect {

struct ReadLimits {
  // Text kept of one member; the rest of it is passed over and the member
  // is marked truncated.
  std::uint64_t keepPerMember = 4u << 20;
  // Text kept of all members of one bundle together.
  std::uint64_t keepPerBundle = 32u << 20;
  // Bytes decompressed from one bundle in all (a gzip bomb or a 10 GB
  // member of zeros stops here); the members after that point are lost.
  std::uint64_t decompressPerBundle = 256u << 20;
  // Archive entries looked at, so a flood of tiny headers ends too.
  std::uint64_t maxEntries = 100000;
  // Members kept; the collector writes a few dozen.
  std::uint64_t maxMembers = 2000;
  // A member name longer than this is not one the collector writes: the
  // member is passed over (and its name cut in the note).
  std::size_t maxNameBytes = 1024;
  // Notes kept per bundle, and the bytes of each; the rest are counted in
  // one last note.
  std::size_t maxNotes = 50;
  std::size_t maxNoteBytes = 300;
  // Wall-clock time spent on one bundle; the members after it are lost.
  std::uint64_t millisecondsPerBundle = 30000;
  // When set, only the members it wants are kept; the others are read
  // past without being kept or listed (a comparison needs no copied logs).
  bool (*wanted)(const std::string& name) = nullptr;
};

struct Member {
  std::string name;  // path below QuorbelinDiagnostic/, e.g. "network.txt", "license/server.lic"
  std::string text;  // raw bytes as the collector wrote them (possibly cut)
  std::uint64_t size = 0;  // size the archive gives for the member (holes included)
  bool truncated = false;
};

// A name the archive holds more than once. Its last copy is the member
// read, as `tar -x` leaves the last one on disk for the engineer.
struct DuplicateMember {
  std::string name;
  std::uint64_t copies = 2;
  bool differ = false;  // some copy's size or kept text differs from another's
};

struct Bundle {
  std::string path;           // as given on the command line
  std::vector<Member> members;  // in archive order of each name's first copy; each name once
  std::vector<DuplicateMember> duplicates;  // in archive order of their first repetition
  // Why members were passed over or cut ("link ... ignored", "... left out").
  std::vector<std::string> notes;
  // Set when the bundle could not be read as a whole: one clear line.
  std::string error;
  // Set when reading stopped before the archive's end (its time limit, a
  // cap, damage after the first members): why, as in its note. The members
  // before that point are kept.
  std::string cutShort;
  bool readable() const { return error.empty(); }
  const Member* find(const std::string& name) const;
};

// Reads the bundle at `path`. Never throws for bad input. Only a regular
// file is opened (a FIFO, a device or a link to one is refused without
// blocking on it). An archive that cannot be read at all sets `error`; one
// damaged or cut short after its first members keeps those members and
// says so in a note.
Bundle readBundle(const std::string& path, const ReadLimits& limits = {});

// The same from bytes in memory (tests, fuzzing).
Bundle readBundleFromMemory(const std::string& label, const std::string& bytes,
                            const ReadLimits& limits = {});

// The member name below QuorbelinDiagnostic/ for an archive path, or an
// empty string when the path is not one we read (absolute, "..", outside
// the report directory, the directory itself).
std::string reportName(const std::string& archivePath);

}  // namespace grindle::inspect
