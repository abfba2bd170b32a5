#!/bin/sh
# Writes the help2man include file that makes each command's --help a section of the
# manual page: command-pages.sh PLC2MODBUS OUTPUT
set -e
{
    echo '[COMMANDS]'
    for command in $("$1" help --commands); do
        echo ".SS $command"
        echo '.nf'
        "$1" "$command" --help
        echo '.fi'
    done
    echo '[FILES]'
    echo '.TP'
    echo '.I /usr/share/plc-modbus-mapper/plc-modbus-mapper.html'
    echo 'The same mapping as one offline page, for any browser.'
} > "$2"
