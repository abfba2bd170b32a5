#include "cli/capture_recording.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>

#include "capture/heard_values.h"
#include "capture/packet.h"
#include "capture/tcp_sniffer.h"
#include "history/recording.h"
#include "report/timestamp.h"
#include "wire/packet_source.h"

namespace plcmodbus::cli {

namespace {

// A new folder in the temporary one that only this user may open: mkdtemp's (0700); on
// Windows the user's own temporary folder already is.
std::optional<std::filesystem::path> PrivateFolder(const std::string& prefix) {
#ifdef _WIN32
    std::random_device random;
    for (int tries = 0; tries < 16; ++tries) {
        const auto folder =
            std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(folder, error)) return folder;
    }
    return std::nullopt;
#else
    std::string folder = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(folder.data())) return std::nullopt;
    return std::filesystem::path(folder);
#endif
}

}  // namespace

Result<std::unique_ptr<CapturedRecording>> CapturedRecording::Make(
    const std::string& capture, const std::vector<capture::NamedTag>& tags) {
    const auto folder = PrivateFolder("plc2modbus-replay");
    if (!folder) return Failure{"cannot make a folder for the capture's values"};
    std::unique_ptr<CapturedRecording> made(new CapturedRecording(*folder));
    const auto changes = RecordCapture(capture, tags, made->path());
    if (!changes) return Failure{changes.error()};
    if (*changes == 0)
        return Failure{capture + " holds no value of the tags of --tags: nothing to play"};
    return made;
}

CapturedRecording::~CapturedRecording() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

bool IsCaptureFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<unsigned char, 4> magic{};
    if (!in.read(reinterpret_cast<char*>(magic.data()), magic.size())) return false;
    const std::uint32_t word =
        std::uint32_t{magic[0]} << 24 | magic[1] << 16 | magic[2] << 8 | magic[3];
    // pcap in either byte order, with micro- or nanosecond times; pcapng's section header.
    return word == 0xA1B2C3D4 || word == 0xD4C3B2A1 || word == 0xA1B23C4D || word == 0x4D3CB2A1 ||
           word == 0x0A0D0D0A;
}

Result<std::size_t> RecordCapture(const std::string& path,
                                  const std::vector<capture::NamedTag>& tags,
                                  const std::string& recording) {
    auto source = wire::OpenCaptureFile(path, 502);
    if (!source) return Failure{source.error()};
    auto writer = history::RecordingWriter::Open(recording);
    if (!writer) return Failure{writer.error()};
    capture::TcpSniffer sniffer({});
    std::vector<std::optional<std::vector<std::uint16_t>>> last(tags.size());
    std::size_t changes = 0;
    std::vector<capture::Heard> heard;
    const auto keep = [&]() -> Result<void> {
        for (const capture::Heard& h : heard)
            for (capture::HeardValue& v : capture::ValuesHeard(tags, h)) {
                if (last[v.tag] == v.entities) continue;  // no change
                const capture::NamedTag& t = tags[v.tag];
                const auto added = (*writer)->add(history::Recorded(
                    report::Timestamp(std::chrono::system_clock::time_point(h.time)),
                    h.time.count(), h.server, t.name.empty() ? t.listed : t.name,
                    std::string(protocol::ItemPlace(t.listed)), history::RecordedType(t.tag), t.tag,
                    v.entities, "good"));
                if (!added) return Failure{added.error()};
                last[v.tag] = std::move(v.entities);
                ++changes;
            }
        heard.clear();
        return {};
    };
    for (;;) {
        wire::CapturedPacket packet;
        const auto next = (*source)->next(packet);
        if (!next) return Failure{next.error()};
        if (*next != wire::PacketSource::Next::Packet) break;
        const auto link = capture::LinkTypeOf(packet.linkType);
        if (!link) continue;
        if (const auto segment = capture::DecodeSegment(*link, packet.bytes))
            sniffer.segment(packet.time, *segment, heard);
        if (const Result<void> kept = keep(); !kept) return Failure{kept.error()};
    }
    sniffer.finish(heard);
    if (const Result<void> kept = keep(); !kept) return Failure{kept.error()};
    if (const Result<void> done = (*writer)->commit(); !done) return Failure{done.error()};
    return changes;
}

}  // namespace plcmodbus::cli
