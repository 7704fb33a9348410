#pragma once

#include <boost/system/error_code.hpp>
#include <string>

namespace tdi {

// The numeric codes the layers above the transport know, the ones a
// Windows build of this program reported. POSIX errors map onto them.
enum SystemError : int {
    ErrorNotFound = 2,           // ENOENT, ENXIO, ENODEV
    ErrorAccessDenied = 5,       // EBUSY, EACCES, EWOULDBLOCK on the lock, EPERM
    ErrorBrokenPipe = 109,       // end of file, EPIPE, ECONNRESET
    ErrorNoData = 232,           // ENOTCONN
    ErrorPipeListening = 536,    // never produced on Linux; kept for the pipe's rules
    ErrorOperationAborted = 995  // Asio operation_aborted, ECANCELED
};

// Any other error keeps its errno value.
int systemErrorCode(const boost::system::error_code& ec);
int systemErrorCode(int posixErrno);

// Plain words for a failed port open, for people rather than logs: names
// the group to join when permission is missing and the process holding a
// busy port when it can be found.
std::string describeOpenFailure(const std::string& name, const std::string& device,
                                const boost::system::error_code& ec);

// The process that keeps us from `device`, as "1234 (minicom)", or empty:
// the one holding its lock, else the first other one that has it open.
std::string findPortHolder(const std::string& device);

}  // namespace tdi
