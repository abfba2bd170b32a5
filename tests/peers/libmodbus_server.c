/* A Modbus server on libmodbus, whose every holding and input register holds its own
 * address and every coil and input its address's lowest bit: a device nobody here wrote.
 * Each request's bytes go to standard output as hex, a line each, so that a test can hold
 * what two clients sent against each other.
 *
 *     libmodbus_server tcp PORT        (on 127.0.0.1)
 *     libmodbus_server rtu DEVICE      (19200 baud, 8N1, unit 1)
 */
#include <errno.h>
#include <modbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void show(const uint8_t* bytes, int length) {
    for (int i = 0; i < length; ++i) printf("%02X", bytes[i]);
    printf("\n");
    fflush(stdout);
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int tcp = strcmp(argv[1], "tcp") == 0;
    modbus_t* ctx = tcp ? modbus_new_tcp("127.0.0.1", atoi(argv[2]))
                        : modbus_new_rtu(argv[2], 19200, 'N', 8, 1);
    modbus_mapping_t* map = modbus_mapping_new(65535, 65535, 65535, 65535);
    if (!ctx || !map) return 1;
    for (int i = 0; i < 65535; ++i) {
        map->tab_registers[i] = map->tab_input_registers[i] = (uint16_t)i;
        map->tab_bits[i] = map->tab_input_bits[i] = (uint8_t)(i & 1);
    }
    modbus_set_slave(ctx, 1);
    int listener = -1;
    if (tcp) {
        listener = modbus_tcp_listen(ctx, 1);
        if (listener == -1) return 1;
    } else if (modbus_connect(ctx) == -1) {
        return 1;
    }
    printf("listening\n");
    fflush(stdout);
    uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        if (tcp && modbus_tcp_accept(ctx, &listener) == -1) return 1;
        for (;;) {
            const int length = modbus_receive(ctx, request);
            if (length == 0) continue; /* another unit's request */
            if (length < 0) break;     /* the client left: take the next */
            show(request, length);
            modbus_reply(ctx, request, length, map);
        }
        if (!tcp) modbus_flush(ctx);
        else modbus_close(ctx);
    }
}
