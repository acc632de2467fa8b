// The external aligner of the realignment stage, run without a shell: the command is
// split into words at blanks (a pair of single or double quotes groups a word; nothing
// else is special), the reference path is one more argument, the reads come on standard
// input and the SAM goes to standard output (a file the run creates exclusively), with
// standard error discarded unless `keepStderr`.
//
// An aligner that cannot start, exits non-zero or dies by a signal fails the run with a
// message naming the command and the status, and its partial SAM is removed, so a
// truncated SAM is never read as complete.
//
// Thread-safety: any thread; the child inherits only the three descriptors set up here.
#pragma once

#include <string>
#include <vector>

namespace galvorin {
namespace svengine {

// std::invalid_argument for an unclosed quote or a command without words.
std::vector<std::string> splitCommandWords(const std::string& command);

// Runs the aligner over `fastqPath` into `samPath` (which must not exist yet) and waits
// for it; std::runtime_error on any failure, the SAM removed.
void runAligner(const std::string& command, const std::string& referencePath, const std::string& fastqPath,
                const std::string& samPath, bool keepStderr = false);

}  // namespace svengine
}  // namespace galvorin
