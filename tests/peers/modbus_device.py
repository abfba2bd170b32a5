"""A Modbus device for the tests: pymodbus's own server holding known values.

Every entity holds a value computed from its table and wire address, so a read that is
off by one in either direction gets another value. A few registers hold 32-bit values.

    modbus_device.py tcp PORT [--hole WIRE] [--identity] [--host 127.0.0.N]
    modbus_device.py rtu-tcp PORT     RTU frames over TCP
    modbus_device.py udp PORT         Modbus/UDP
    modbus_device.py rtu DEVICE
    modbus_device.py ascii DEVICE
--hole leaves one holding register out, so a request that covers it gets exception 2.
--identity answers read device identification with the objects of IDENTITY.
"""
import argparse
import logging
import struct

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext, ModbusSparseDataBlock)
from pymodbus.device import ModbusDeviceIdentification
from pymodbus.server import StartSerialServer, StartTcpServer, StartUdpServer
from pymodbus.transaction import ModbusAsciiFramer, ModbusRtuFramer

SIZE = 65536


def coil(wire):
    return wire % 3 == 0


def discrete_input(wire):
    return wire % 5 == 0


def holding_register(wire):
    return (wire * 7 + 11) & 0xFFFF


def input_register(wire):
    return (wire * 3 + 1) & 0xFFFF


# 32-bit values, high word first, by wire address of their first register.
HOLDING_32 = {
    16389: struct.unpack(">HH", struct.pack(">f", 1.5)),       # %MW10:f32
    16394: struct.unpack(">HH", struct.pack(">i", -2)),        # %MW20:s32
    16396: struct.unpack(">HH", struct.pack(">I", 305419896)), # %MW24:u32, 0x12345678
}
INPUT_32 = {
    10: struct.unpack(">HH", struct.pack(">f", -0.25)),        # %IW20:f32
}


def registers(value_of, wide, hole=None):
    values = [value_of(w) for w in range(SIZE)]
    for wire, (high, low) in wide.items():
        values[wire], values[wire + 1] = high, low
    if hole is None:
        return ModbusSequentialDataBlock(0, values)
    return ModbusSparseDataBlock({w: v for w, v in enumerate(values) if w != hole})


def context(hole):
    # zero_mode: list index N is wire address N; without it pymodbus shifts by one.
    store = ModbusSlaveContext(
        co=ModbusSequentialDataBlock(0, [coil(w) for w in range(SIZE)]),
        di=ModbusSequentialDataBlock(0, [discrete_input(w) for w in range(SIZE)]),
        hr=registers(holding_register, HOLDING_32, hole),
        ir=registers(input_register, INPUT_32),
        zero_mode=True)
    return ModbusServerContext(slaves=store, single=True)


IDENTITY = {"VendorName": "Peer Vendor", "ProductCode": "PD-7", "MajorMinorRevision": "3.1",
            "VendorUrl": "http://peer.invalid", "ProductName": "Peer Device",
            "ModelName": "Model 7", "UserApplicationName": "tests"}


def identity():
    found = ModbusDeviceIdentification()
    for name, value in IDENTITY.items():
        setattr(found, name, value)
    return found


def main():
    logging.basicConfig(level=logging.CRITICAL)
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["tcp", "rtu-tcp", "udp", "rtu", "ascii"])
    parser.add_argument("where")
    parser.add_argument("--hole", type=int)
    parser.add_argument("--identity", action="store_true")
    parser.add_argument("--host", default="127.0.0.1", help="tcp: the loopback address to listen on")
    args = parser.parse_args()
    extra = {"identity": identity()} if args.identity else {}
    if args.mode == "udp":
        StartUdpServer(context=context(args.hole), address=(args.host, int(args.where)))
    elif args.mode in ("tcp", "rtu-tcp"):
        framer = {"framer": ModbusRtuFramer} if args.mode == "rtu-tcp" else {}
        StartTcpServer(context=context(args.hole), address=(args.host, int(args.where)),
                       **framer, **extra)
    else:
        framer = ModbusRtuFramer if args.mode == "rtu" else ModbusAsciiFramer
        StartSerialServer(context=context(args.hole), framer=framer, port=args.where,
                          baudrate=19200, parity="N", stopbits=1, bytesize=8, **extra)


if __name__ == "__main__":
    main()
