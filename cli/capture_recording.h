// A capture made into a recording: the values of a tag list's tags that sniff's decoding of
// it proves (read by a good answer, or written and acknowledged), each change at the time
// of its request, so that serve --replay plays a capture as it plays a recording.
#pragma once

#include <string>
#include <vector>

#include "capture/traffic.h"
#include "convert/result.h"

namespace plcmodbus::cli {

// The recording is written to `recording`; the changes it holds are counted.
Result<std::size_t> RecordCapture(const std::string& capture,
                                  const std::vector<capture::NamedTag>& tags,
                                  const std::string& recording);

// True when the file starts as a pcap or pcapng capture does.
bool IsCaptureFile(const std::string& path);

}  // namespace plcmodbus::cli
