"""A Modbus RTU device on a serial line that answers one register late, as slowly as a
line at the given baud rate carries it, for the test of what the client does after a
timeout.

    late_rtu_device.py DEVICE LATE_WIRE LATE_AFTER_S [BAUD]
Holding registers hold their own wire address. A read of LATE_WIRE is answered
LATE_AFTER_S seconds after it came, a byte every 11 bit times at BAUD (1200 unless
given); every other read at once.
"""
import os
import struct
import sys
import termios
import time
import tty


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return struct.pack("<H", crc)


def main():
    device, late_wire, late_after = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    character_s = 11 / int(sys.argv[4] if len(sys.argv) > 4 else 1200)
    fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    termios.tcflush(fd, termios.TCIOFLUSH)
    pending = b""
    while True:
        pending += os.read(fd, 256)
        while len(pending) >= 8:
            request, pending = pending[:8], pending[8:]
            came = time.monotonic()
            unit, function, wire, count = struct.unpack(">BBHH", request[:6])
            data = b"".join(struct.pack(">H", (wire + i) & 0xFFFF) for i in range(count))
            frame = struct.pack(">BBB", unit, function, len(data)) + data
            frame += crc16(frame)
            if wire == late_wire:
                time.sleep(max(0, came + late_after - time.monotonic()))
                for byte in frame:
                    os.write(fd, bytes([byte]))
                    time.sleep(character_s)
            else:
                os.write(fd, frame)


if __name__ == "__main__":
    main()
