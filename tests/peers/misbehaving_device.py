"""A TCP peer that accepts Modbus requests and answers them wrongly, for fault tests.

    misbehaving_device.py PORT MODE
MODE: silent (reads requests and never answers), short (a read answer one register short),
transaction (the answer of another transaction id), function (an answer for another function),
exception0 (an exception answer with code 0), duplicate (the answer to the first request
twice), drip (good answers at 0.3 s a byte), hangup (a good answer, then the connection
closed), mute (a good answer to the first request, then silence), failing (good answers,
but from the third request of a connection on exception 4 to a read of the memory's
registers, wire 16384 and up). Registers hold their own wire address, so a value tells
which request it answers.
"""
import socket
import struct
import sys
import threading
import time


def answer(mode, request, answered=0):
    tid, _, _, unit, function, wire, count = struct.unpack(">HHHBBHH", request[:12])
    if mode == "failing" and answered >= 2 and wire >= 16384:
        return struct.pack(">HHHBBB", tid, 0, 3, unit, function | 0x80, 4)
    if mode == "exception0":
        return struct.pack(">HHHBBB", tid, 0, 3, unit, function | 0x80, 0)
    if mode == "transaction":
        tid += 1
    if mode == "function":
        function = 4 if function == 3 else 3
    if mode == "short":
        count -= 1
    data = b"".join(struct.pack(">H", (wire + i) & 0xFFFF) for i in range(count))
    pdu = struct.pack(">BB", function, len(data)) + data
    return struct.pack(">HHHB", tid, 0, len(pdu) + 1, unit) + pdu


ANSWERED_EVER = [0]  # mute: over every connection


def identity_answer(request):
    """repeating: object 0 three times in each part, "more follows" moving on to the end;
    a server id with text where the run indicator would be."""
    tid, unit, function = struct.unpack(">H", request[:2])[0], request[6], request[7]
    if function == 17:
        pdu = bytes([17, 5, 1]) + b"Pump"
    else:
        first = request[10]
        more, following = (0xFF, first + 1) if first < 5 else (0, 0)
        pdu = bytes([43, 14, request[9], 0x82, more, following, 3]) + b"\x00\x01V" * 3
    return struct.pack(">HHHB", tid, 0, len(pdu) + 1, unit) + pdu


def serve(conn, mode):
    answered = 0
    with conn:
        try:
            while True:
                request = conn.recv(260)
                if not request:
                    return
                if mode == "silent" or (mode == "mute" and ANSWERED_EVER[0] > 0):
                    continue
                if mode == "closing":  # as a device of another framing does
                    return
                if mode == "repeating" and request[7] in (17, 43):
                    conn.sendall(identity_answer(request))
                    continue
                reply = answer(mode, request, answered)
                if mode == "drip":
                    for byte in reply:
                        conn.sendall(bytes([byte]))
                        time.sleep(0.3)
                    continue
                conn.sendall(reply * (2 if mode == "duplicate" and answered == 0 else 1))
                answered += 1
                ANSWERED_EVER[0] += 1
                if mode == "hangup":
                    return
        except OSError:
            return


def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen()
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, mode), daemon=True).start()


if __name__ == "__main__":
    main()
