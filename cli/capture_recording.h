// A capture made into a recording: the values of a tag list's tags that sniff's decoding of
// it proves (read by a good answer, or written and acknowledged), each change at the time
// of its request, so that serve --replay plays a capture as it plays a recording.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "capture/traffic.h"
#include "convert/result.h"

namespace plcmodbus::cli {

// The recording is written to `recording`; the changes it holds are counted.
Result<std::size_t> RecordCapture(const std::string& capture,
                                  const std::vector<capture::NamedTag>& tags,
                                  const std::string& recording);

// A capture's recording in a new folder that only this user may open, gone with this.
class CapturedRecording {
public:
    // Fails when the capture cannot be read or proves no value of the tags.
    static Result<std::unique_ptr<CapturedRecording>> Make(
        const std::string& capture, const std::vector<capture::NamedTag>& tags);
    ~CapturedRecording();
    CapturedRecording(const CapturedRecording&) = delete;
    CapturedRecording& operator=(const CapturedRecording&) = delete;
    std::string path() const { return (folder_ / "capture.sqlite").string(); }

private:
    explicit CapturedRecording(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path folder_;
};

// True when the file starts as a pcap or pcapng capture does.
bool IsCaptureFile(const std::string& path);

}  // namespace plcmodbus::cli
