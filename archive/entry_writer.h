// Archive entries and the entry writer.
//
// An archive is entries back to back from offset 0, with no archive header.
// EntryHeader, little-endian, no gaps:
//   0  u64 entry_length   whole entry; written as 0, patched when it ends
//   8  u8  solid          1 with -s
//   9  u8  model_reset    1 when models and memory were reset for this entry
//   10 u16 name_size      strlen(name) + 1, then name and its zero byte
//      u16 dir_size       strlen(dir) + 1, then dir and its zero byte
//      i64 piece_length   file bytes the entry holds
//      u64 piece_offset   offset of its first byte in the file
//      u32 block_size     block size of every block of the entry
// then the entry's chunks.
#pragma once
#include <cstdint>

#include "platform/file_io.h"

extern uint8_t entry_reset_flag;  // model_reset of the entry being written or read
extern uint8_t solid_open;        // 1 once this process reset its models for a solid run
extern int64_t block_bytes;       // length of the block being read or restored

// How far this process knows the archive at archive_path to hold whole
// entries: up to `end`, which its last walk of the archive reached or its
// own last entry ended at. The walk before each append looks only at what
// other writers appended past it.
struct ArchiveTail {
    int64_t end = 0;
    bool appended = false;  // this process has added entries to the archive
};

// Writes bytes [piece_start, piece_end) of the file at path as one entry at
// the end of the archive at archive_path, with name and dir in its header.
// With a tail, the archive's tail is walked first (check_archive_tail), and
// the tail then ends with the new entry; a worker, the only writer of its
// part file, passes none. An input file that cannot be opened is reported
// and skipped; an archive that can be neither opened nor created raises a
// Failure. On any Failure the unfinished entry is cut off before the
// Failure goes on to the caller.
void compress_range_to_entry(char* path, char* name, char* dir, ArchiveTail* tail);

// Makes ready the archive at archive_path for appending, before anything is
// added: walks all its entries (check_archive_tail) with the archive locked
// against another run's writing. A missing or empty file is an empty
// archive.
void prepare_archive_for_append(ArchiveTail& tail);

// Walks the entries of the archive h (open on archive_path and locked by
// the caller, just before it appends) from tail.end, or from the start when
// the archive is now shorter than that, to its end; tail.end is then its
// length. An entry whose length is still 0 was cut off by an interruption,
// whichever writer it was: the archive is cut back to where it starts, with
// a line saying so, the first entry included. A header that does not parse,
// or entries that do not end exactly at the archive's end: not an archive,
// a Failure, the file untouched.
void check_archive_tail(FileHandle h, ArchiveTail& tail);
