"""A two-wire RS-485 adapter that hears itself, between two serial lines.

    echo_relay.py MASTER_SIDE DEVICE_SIDE

Every byte the master sends is written back to the master before it goes on to the device;
the device's answers go to the master unchanged.
"""
import os
import select
import sys
import termios
import tty


def raw(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd, termios.TCSANOW)
    return fd


def main():
    master, device = raw(sys.argv[1]), raw(sys.argv[2])
    while True:
        ready, _, _ = select.select([master, device], [], [])
        if master in ready:
            data = os.read(master, 512)
            os.write(master, data)  # the adapter's echo
            os.write(device, data)
        if device in ready:
            os.write(master, os.read(device, 512))


if __name__ == "__main__":
    main()
