#include "mqtt/client.h"

#include "module/own_module.h"

namespace plcmodbus::mqtt {

Result<std::unique_ptr<Client>> StartClient(const Settings& settings, Client::OnConnect onConnect,
                                            Client::OnMessage onMessage) {
    static const auto provider =
        module::OwnModuleProvider<ClientProvider>(PLC_MQTT_MODULE, "PlcModbusMqttProvider", "MQTT");
    if (!provider) return Failure{provider.error()};
    return (*provider)->start(settings, std::move(onConnect), std::move(onMessage));
}

}  // namespace plcmodbus::mqtt
