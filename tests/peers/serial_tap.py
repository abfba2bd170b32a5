"""A serial line with a tap: two pseudo-terminals joined by a relay, as a master and a
device would be by a cable, and a third that hears both directions, as a tap on the cable
would. Each end is a path to a terminal: MASTER, DEVICE and TAP.

    serial_tap.py MASTER DEVICE TAP
"""
import os
import select
import sys
import tty


def terminal(link):
    master, slave = os.openpty()
    tty.setraw(slave)  # bytes as they are, no echo, no line discipline
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(slave), link)
    return master, slave  # the slave stays open, so the terminal outlives its users


def main():
    master_end, device_end, tap_end = (terminal(link) for link in sys.argv[1:4])
    other = {master_end[0]: device_end[0], device_end[0]: master_end[0]}
    while True:
        ready, _, _ = select.select(list(other), [], [])
        for fd in ready:
            data = os.read(fd, 4096)
            os.write(other[fd], data)
            os.write(tap_end[0], data)


if __name__ == "__main__":
    main()
