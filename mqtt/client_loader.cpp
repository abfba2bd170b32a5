#include "mqtt/client.h"

#include "wire/own_module.h"

namespace plcmodbus::mqtt {

Result<std::unique_ptr<Client>> StartClient(const Settings& settings, Client::OnConnect onConnect,
                                            Client::OnMessage onMessage) {
    static const Result<const ClientProvider*> provider = []() -> Result<const ClientProvider*> {
        const Result<void*> entry =
            wire::OwnModuleEntry(PLC_MQTT_MODULE, "PlcModbusMqttProvider", "MQTT");
        if (!entry) return Failure{entry.error()};
        using Entry = const ClientProvider* (*)();
        return reinterpret_cast<Entry>(*entry)();
    }();
    if (!provider) return Failure{provider.error()};
    return (*provider)->start(settings, std::move(onConnect), std::move(onMessage));
}

}  // namespace plcmodbus::mqtt
