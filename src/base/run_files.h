// What a run creates on disk, so that a run that does not succeed leaves nothing
// behind, and outputs that replace earlier ones only when the run succeeds.
//
// Tracked paths (outputs under their temporary names, shard parts, indexes, the job
// directory) are removed by removeTrackedFiles(): files first, newest first, then the
// tracked directories (rmdir, so a directory that still holds somebody else's file
// stays). removeTrackedFiles() is async-signal-safe: the list is a linked list that is
// only ever prepended to, and forgetting a path only clears its live flag, so a signal
// handler can walk it while another thread changes it.
//
// installRunFileCleanup() makes the removal happen on std::quick_exit, on SIGINT,
// SIGTERM and SIGHUP (remove, then re-raise with the default action, so the exit
// status still tells the signal), and ignores SIGPIPE, so that writing into a closed
// pipe is a write error with a message instead of a silent death.
//
// OutputFile is one output of the run. A regular file (or a name that does not exist
// yet) is written under a fresh temporary name in the same directory and renamed onto
// its name by commit(); a FIFO, a device, a socket or "-" is written directly. A
// symbolic link to a regular file keeps the link: the target is replaced. While an
// output transaction is open (beginOutputTransaction), commit() only queues the rename
// and commitOutputs() performs them all at the end of the run; without one, commit()
// renames at once (library users and tests).
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace galvorin {

// False when the run is ending (see exitRun): the path has been removed already, and
// the caller must not create it again.
bool trackRunFile(const std::string& path);
bool trackRunDirectory(const std::string& path);
void forgetRunFile(const std::string& path);
// mkstemps on `pattern` (changed in place to the name made), the new file listed in
// the same step, so no interruption can fall between its creation and its listing.
// The descriptor, or -1 with errno set (ECANCELED: the run is ending).
int createTrackedFile(char* pattern, int suffixLength);
void removeTrackedFiles();
// Removes the tracked files and ends the process with std::quick_exit(status). Safe
// to call from several threads at once: one of them removes and exits, the others
// wait for the end. From then on (and in the signal and quick_exit cleanups) a path
// that another thread still tracks is removed by that thread on the spot. When a stop
// signal is ending the run (a thread failing because its files went away), the
// process ends with that signal rather than with `status`.
[[noreturn]] void exitRun(int status);
// True once exitRun has begun: a failure seen after that is a consequence of the one
// that ends the run, not news for the user.
bool runEnding();

void installRunFileCleanup();

// Outputs committed while a transaction is open are renamed by commitOutputs() (and
// removed by removeTrackedFiles() until then). A stop signal waits until the renames of
// commitOutputs() are done; one that came before them ends the run there with its own
// status. commitOutputs() throws
// std::runtime_error naming the file when a rename fails.
void beginOutputTransaction();
void commitOutputs();

// True when `a` and `b` name the same existing file (same device and inode).
bool sameExistingFile(const std::string& a, const std::string& b);
// True when `a` and `b` are one file: the same existing file, or, for names that do
// not exist yet, the same name once the directory part is resolved ("out/./x" and
// "out/x", or a symbolic link to the directory).
bool sameFileName(const std::string& a, const std::string& b);
// The name with its folder part resolved (the whole name when it exists).
std::string resolvedOutputName(const std::string& path);
// The names under which readers look for an index of `path`: the path with ".tbi",
// ".idx", ".bai", ".csi", ".crai", ".fai" or ".gzi" added, and the path with its last
// extension replaced by ".bai", ".csi", ".crai" or ".fai" ("in.bam" -> "in.bai").
std::vector<std::string> indexFilesOf(const std::string& path);

// 0 when an OutputFile for `path` can be made (its folder exists and takes new files;
// a pipe or a device is writable), else the errno that says why not (EISDIR for a
// folder, ENAMETOOLONG for a name too long for the hidden names the run keeps beside
// it: kOutputNameRoom characters more must fit the folder's name limit). Creates
// nothing.
constexpr size_t kOutputNameRoom = 15;  // ".NAME.shards.XXXXXX", the longest of them
int outputFileProblem(const std::string& path);
// 0 when the user may replace the existing output `path` (and its indexes), else why
// not: EACCES for a regular file the user may not write, as a writer opening it would
// find, EPERM for another user's output, or index of it, in a sticky folder, which
// only its owner may replace. Checked once the name is held, so that another user's
// run writing it is told as such.
int outputReplaceProblem(const std::string& path);
// The sticky folder that holds `path`, another user's file this user may not replace
// or remove there; empty when there is none.
std::string foreignInStickyFolder(const std::string& path);

// The write guard of a driver run. Once armed, an OutputFile may be made only for a
// declared output (or an index name of one), and checkWriteOpen() lets a path be
// opened for writing only when it is a file the run tracks (an output's temporary
// name, a shard part, a temporary file) or no regular file ("-", a device, a pipe).
// Anything else is a fault of the program, not of the user: std::logic_error
// "Internal error: ..." naming the path. Before the outputs are declared (while the
// algorithms read their options) nothing may be opened for writing at all, since no
// output has been checked against the inputs yet. Unarmed (library users and unit
// tests), every check passes.
void armWriteGuard();
void disarmWriteGuard();
bool writeGuardArmed();
// Adds outputs whose OutputFiles the run may make from now on.
void declareRunOutputs(const std::vector<std::string>& paths);
// Throws std::logic_error when the armed guard refuses a write-open of `path`.
void checkWriteOpen(const std::string& path);
// checkWriteOpen(path), then std::fopen(path, mode): the one way algorithm code opens
// a stream for writing ("-" is standard output). Null with errno set when fopen fails.
// A file the run tracks is opened under the lock a stop takes before it removes the
// run's files: opened before the removal (its name then goes with the others) or not
// at all (ECANCELED), never made again after it.
std::FILE* openWriteStream(const std::string& path, const char* mode);
// ::open(path, flags, 0666) with the same rule for a file the run tracks.
int openWriteDescriptor(const std::string& path, int flags);
// The same for a C++ stream: checkWriteOpen(path), then the file opened with `mode`;
// "-" opens standard output for appending, so that an output redirected to a file is
// neither truncated nor written over from its start.
std::ofstream openWriteFile(const std::string& path, std::ios::openmode mode);
// True when `path` names a stream rather than a file: "-" (standard output), a pipe,
// a character device or a socket. Such an output is written in place and can have no
// index beside it, so an output that needs one (an indexed BAM or CRAM) refuses it.
bool streamOutput(const std::string& path);

// Output names held for the run's life. Two runs writing one name at once would each
// rename their own file and index into place, so a reader could find one run's BAM
// beside the other's index. For every regular output (a name that is or will be a
// regular file) the run takes an flock on ".<name>.lock" beside it, holding its process
// id, until the run ends; the lock file is tracked, so a failed run removes it too.
// The lock file is opened without following a link and must be a regular file of this
// user's with no other name; anything else (a link, a folder, another user's file, a
// file that cannot be opened) refuses the run with the reason, as does a lock another
// run holds: std::runtime_error "<path> is being written by process <pid>". The locks
// taken by then are released.
//
// Every name the run makes from then on (unique temporary files, files named after
// them, its folders) is listed in each lock file after the process id. A run killed
// outright leaves its lock files; the run that next takes one of them over removes
// what that list names and still exists (this user's only, never following a link)
// and returns one line per lock taken over that way, saying what it removed.
std::vector<std::string> holdOutputNames(const std::vector<std::string>& paths);
// Removes the lock files and drops the locks (after commitOutputs, or at the end).
void releaseOutputNames();
// Eight hex digits naming this machine, its boot and the process's PID namespace.
std::string runHostTag();
// The lock file of an output name.
std::string outputLockPath(const std::string& path);

// Why an output cannot be created in its folder, for the message that refuses it: "the
// folder nodir/sub does not exist" or "the folder f is no folder"; empty when the folder
// is there (or the path is a URL or has no folder part).
std::string outputFolderProblem(const std::string& path);
// Why an existing output (or an index of it) may not be replaced by this user, for the
// same message: another user's file in a sticky folder, a file the user may not write;
// empty when it may.
std::string outputOwnerProblem(const std::string& path);

class OutputFile {
 public:
  OutputFile() = default;
  // Decides where `path` is written; for a regular file creates the temporary file
  // (mode as the existing file's, else 0666 less the umask). Throws
  // std::runtime_error naming the directory when it cannot be created.
  explicit OutputFile(const std::string& path);
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return path_; }            // the name asked for
  const std::string& writePath() const { return writePath_; }  // where to write now
  bool direct() const { return direct_; }
  // Renames the temporary file onto the final name (or queues it, see above). `stale`
  // names files that describe an earlier version of the output and are removed when
  // the rename happens (an index the new output does not replace). Throws on failure.
  void commit(const std::vector<std::string>& stale = {});
  // Removes the temporary file now (an abandoned output).
  void discard();

 private:
  std::string path_;
  std::string target_;  // the file that is replaced (path_, or a symlink's target)
  std::string writePath_;
  bool direct_ = true;
};

}  // namespace galvorin
