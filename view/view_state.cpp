#include "view/view_state.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "bridge/topics.h"
#include "convert/engineering.h"
#include "protocol/target.h"

namespace plcmodbus::view {

namespace {

using Json = nlohmann::json;

std::string Dumped(const Json& json) {
    // Names and reasons come from files and devices: a byte that is no UTF-8 is replaced,
    // never a reason to fail.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

ViewState::ViewState(const bridge::BridgeConfig& config, std::optional<Source> source)
    : config_(config), source_(std::move(source)) {
    for (const bridge::Device& device : config_.devices)
        devices_.push_back({std::vector<Row>(device.tags.size()), std::nullopt, 0});
}

const ViewState::Row* ViewState::row(std::size_t device, std::size_t tag) const {
    if (device >= devices_.size() || tag >= devices_[device].rows.size()) return nullptr;
    return &devices_[device].rows[tag];
}

ViewState::Row* ViewState::row(std::size_t device, std::size_t tag) {
    return const_cast<Row*>(std::as_const(*this).row(device, tag));
}

void ViewState::value(std::size_t device, std::size_t tag, const std::string& payload) {
    {
        std::lock_guard lock(mutex_);
        Row* r = row(device, tag);
        if (!r || r->payload == payload) return;
        r->payload = payload;
        r->version = ++version_;
    }
    changed_.notify_all();
}

void ViewState::status(std::size_t device, bool online) {
    {
        std::lock_guard lock(mutex_);
        if (device >= devices_.size() || devices_[device].online == online) return;
        devices_[device].online = online;
        devices_[device].version = ++version_;
    }
    changed_.notify_all();
}

void ViewState::answered(std::size_t device, std::size_t tag, const std::string& error) {
    {
        std::lock_guard lock(mutex_);
        Row* r = row(device, tag);
        if (!r) return;
        r->answer = error;
        ++r->answers;
    }
    changed_.notify_all();
}

void ViewState::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

bool ViewState::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

std::string ViewState::catalogue(std::size_t mostTags) const {
    Json devices = Json::array();
    std::size_t left = mostTags;
    bool partial = false;
    for (const bridge::Device& device : config_.devices) {
        Json tags = Json::array();
        for (const bridge::BridgeTag& tag : device.tags) {
            if (left == 0) {
                partial = true;
                break;
            }
            --left;
            Json t = {{"name", tag.name},
                      {"address", tag.address},
                      {"type", tag.type},
                      {"writable", bridge::Writable(tag) && (!source_ || source_->writable)}};
            if (!tag.tag.engineering.unit.empty()) t["unit"] = tag.tag.engineering.unit;
            tags.push_back(std::move(t));
        }
        devices.push_back({{"name", device.name},
                           {"target", source_ ? source_->name : protocol::Describe(device.target)},
                           {"interval", device.intervalMs},
                           {"tags", std::move(tags)}});
    }
    Json catalogue = {{"devices", std::move(devices)}};
    if (partial) catalogue["partial"] = true;
    return Dumped(catalogue);
}

std::string ViewState::tagList() const {
    std::string list;
    for (const bridge::Device& device : config_.devices) {
        list += "# " + device.name + " (" +
                (source_ ? source_->name : protocol::Describe(device.target)) + ")\n";
        for (const bridge::BridgeTag& tag : device.tags) {
            list += tag.address + ":" + tag.type;
            if (tag.tag.width() > 1 && tag.tag.order != ByteOrder::ABCD)
                list += ":" + std::string(ByteOrderName(tag.tag.order));
            list += EngineeringText(tag.tag.engineering) + "\t" + tag.name + "\n";
        }
    }
    return list;
}

Changes ViewState::changesSince(std::uint64_t since) const {
    std::lock_guard lock(mutex_);
    Json status = Json::object();
    // The payloads are JSON already: written in as they are, not parsed again for each viewer.
    std::string values;
    for (std::size_t d = 0; d < devices_.size(); ++d) {
        const bridge::Device& device = config_.devices[d];
        if (devices_[d].version > since && devices_[d].online)
            status[device.name] = *devices_[d].online ? "online" : "offline";
        for (std::size_t t = 0; t < devices_[d].rows.size(); ++t)
            if (const Row& r = devices_[d].rows[t]; r.version > since)
                values += (values.empty() ? "" : ",") +
                          Dumped(device.name + "/" + device.tags[t].name) + ":" + r.payload;
    }
    return {"{\"version\":" + std::to_string(version_) + ",\"status\":" + Dumped(status) +
                ",\"values\":{" + values + "}}",
            version_};
}

std::optional<std::pair<std::size_t, std::size_t>> ViewState::place(const std::string& device,
                                                                    const std::string& tag) const {
    for (std::size_t d = 0; d < config_.devices.size(); ++d) {
        if (config_.devices[d].name != device) continue;
        for (std::size_t t = 0; t < config_.devices[d].tags.size(); ++t)
            if (config_.devices[d].tags[t].name == tag) return std::pair{d, t};
    }
    return std::nullopt;
}

std::uint64_t ViewState::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

std::uint64_t ViewState::waitBeyond(std::uint64_t since,
                                    std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return stopped_ || version_ > since; });
    return version_;
}

std::uint64_t ViewState::answers(std::size_t device, std::size_t tag) const {
    std::lock_guard lock(mutex_);
    const Row* r = row(device, tag);
    return r ? r->answers : 0;
}

std::optional<std::string> ViewState::waitAnswer(
    std::size_t device, std::size_t tag, std::uint64_t asked,
    std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    const Row* r = row(device, tag);
    if (!r) return std::nullopt;
    if (!changed_.wait_until(lock, deadline, [&] { return stopped_ || r->answers > asked; }) ||
        r->answers <= asked)
        return std::nullopt;
    return r->answer;
}

}  // namespace plcmodbus::view
