/*
 * Gives the timestamp the message headers carry: local wall-clock time since 1980-01-01, counted
 * in microseconds and returned as seconds.
 */
#include "console/messagetime.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace console {

double messageTime() {
    using boost::posix_time::microsec_clock;
    using boost::posix_time::ptime;
    // Built once, on the first call.
    static const ptime epoch(boost::gregorian::date(1980, 1, 1));
    const boost::posix_time::time_duration since = microsec_clock::local_time() - epoch;
    return static_cast<double>(since.total_microseconds()) / 1e6;
}

}  // namespace console
