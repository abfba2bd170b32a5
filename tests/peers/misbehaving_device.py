"""A TCP peer that accepts Modbus requests and answers them wrongly, for fault tests.

    misbehaving_device.py PORT MODE
MODE: silent (reads requests and never answers), short (a read answer one register short),
transaction (the answer of another transaction id), function (an answer for another function).
"""
import socket
import struct
import sys
import threading


def answer(mode, request):
    tid, _, _, unit, function, _, count = struct.unpack(">HHHBBHH", request[:12])
    if mode == "transaction":
        tid += 1
    if mode == "function":
        function = 4 if function == 3 else 3
    if mode == "short":
        count -= 1
    data = bytes(2 * count)
    pdu = struct.pack(">BB", function, len(data)) + data
    return struct.pack(">HHHB", tid, 0, len(pdu) + 1, unit) + pdu


def serve(conn, mode):
    with conn:
        while True:
            request = conn.recv(260)
            if not request:
                return
            if mode != "silent":
                conn.sendall(answer(mode, request))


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
