/* A Modbus TCP master on libmodbus, a peer nobody here wrote the protocol of: every
 * function it has, written and read back, against HOST PORT. Prints one line per
 * failure and "ok" when every check held; exits 1 on a failure.
 *
 *     libmodbus_client HOST PORT
 */
#include <errno.h>
#include <modbus.h>
#include <stdio.h>
#include <stdlib.h>

static int failures = 0;

static void check(int good, const char* what) {
    if (!good) {
        printf("FAIL: %s (%s)\n", what, modbus_strerror(errno));
        ++failures;
    }
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    modbus_t* ctx = modbus_new_tcp_pi(argv[1], argv[2]);
    if (!ctx || modbus_connect(ctx) == -1) {
        printf("FAIL: connect (%s)\n", modbus_strerror(errno));
        return 1;
    }
    modbus_set_slave(ctx, 1);
    uint16_t regs[8] = {0};
    uint8_t bits[8] = {0};
    const int mw10 = 16390; /* %MW10 */
    const int qx0 = 2048;   /* %QX0.0 */

    check(modbus_write_register(ctx, mw10, 0x1234) == 1, "06 write single register");
    check(modbus_read_registers(ctx, mw10, 1, regs) == 1 && regs[0] == 0x1234,
          "03 read it back");
    const uint16_t two[2] = {1, 2};
    check(modbus_write_registers(ctx, mw10 + 1, 2, two) == 2, "16 write multiple registers");
    /* (0x1234 AND 0x00F2) OR (0x0025 AND NOT 0x00F2) */
    check(modbus_mask_write_register(ctx, mw10, 0x00F2, 0x0025) == 1, "22 mask write register");
    check(modbus_read_registers(ctx, mw10, 1, regs) == 1 && regs[0] == 0x0035,
          "03 the mask's result");
    const uint16_t seven = 7;
    check(modbus_write_and_read_registers(ctx, mw10 + 3, 1, &seven, mw10, 4, regs) == 4 &&
              regs[0] == 0x0035 && regs[1] == 1 && regs[2] == 2 && regs[3] == 7,
          "23 write and read registers");
    check(modbus_write_bit(ctx, qx0, 1) == 1, "05 write single coil");
    const uint8_t three[3] = {1, 0, 1};
    check(modbus_write_bits(ctx, qx0 + 1, 3, three) == 3, "15 write multiple coils");
    check(modbus_read_bits(ctx, qx0, 4, bits) == 4 && bits[0] && bits[1] && !bits[2] && bits[3],
          "01 read coils");
    check(modbus_read_input_bits(ctx, 0, 8, bits) == 8, "02 read discrete inputs");
    check(modbus_read_input_registers(ctx, 0, 2, regs) == 2, "04 read input registers");
    /* Below the outputs' area the PLC has no holding register: exception 2. */
    check(modbus_read_registers(ctx, 0, 1, regs) == -1 && errno == EMBXILADD,
          "03 below the outputs is exception 2");
    modbus_close(ctx);
    modbus_free(ctx);
    if (failures == 0) printf("ok\n");
    return failures == 0 ? 0 : 1;
}
