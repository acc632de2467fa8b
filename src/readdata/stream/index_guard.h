// Checks that an index file and the data file it is read with still belong together,
// shared by the readers of every indexed format (BAM, VCF and other tabix-indexed text,
// FASTA). An index left over from an earlier version of its file gives answers about
// data that is no longer there, and no reader can tell from the index alone.
#pragma once

#include <string>

namespace galvorin {

// s3:// and http(s):// names. The warnings below pass them over (a modification time
// or a tail probe would cost a request per input for a warning); the fit checks of the
// readers do not, as an index that does not fit loses records wherever the file lives.
bool isRemotePath(const std::string& path);

// Why `path` cannot be an input read by region through an index (a BAM, CRAM or VCF
// input): "X is a pipe: driver reads BAM/CRAM and VCF inputs from files with an index"
// for a FIFO (a process substitution, /dev/stdin fed by a pipe), "a device" or "a
// socket" for those, "- is standard input: ..." for "-". Empty for a file, a name that
// does not exist (its open says so) and a remote name. Checked before anything is read:
// a byte taken from a pipe to look at its format is gone for the reader.
std::string streamedInputProblem(const std::string& path);

// Prints "Warning: The index file is older than the data file: <index>" when the index
// was last modified before its data file (local files only; nothing when either cannot
// be stat'ed), once per index file in a process. Returns whether the index is older.
bool warnIfIndexOlder(const std::string& indexPath, const std::string& dataPath);

// Prints a warning when a local BGZF file lacks the end-of-file block: a file cut at a
// block boundary reads as a complete one, and only the missing block tells. Returns
// whether it warned.
bool warnIfNoEofBlock(const std::string& path);

// Whether the file, local or remote, ends with the BGZF end-of-file block (one read of
// its last bytes); false when it cannot be read. A file that ends so is whole: an index
// pointing past its end belongs to another file rather than the file to a cut copy.
bool endsWithEofBlock(const std::string& path);

}  // namespace galvorin
