#!/usr/bin/env python3
"""Writes the small seed corpus of the fuzz targets under tests/fuzz/corpus/.

The seeds are committed; run this again only to change them. Fuzzing runs add what they find
to their own working corpus (tools/run-fuzz.sh), not to these directories."""
import os
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'fuzz', 'corpus')


def header(type_, agent_id=1, reference=0, value=0, flag=0, text=b'', length=0,
           version=1, signature=0xAA):
    return (struct.pack('>BBiiBhB', version, signature, agent_id, reference, type_, value, flag)
            + text.ljust(100, b'\0')[:100] + struct.pack('>i', length))


def message(type_, payload=b'', **kw):
    return header(type_, length=len(payload), **kw) + payload


def datagram(type_, payload=''):
    data = payload.encode('utf-16-be')
    return header(type_, length=len(payload)) + struct.pack('>I', len(data)) + data


def write(target, name, data):
    path = os.path.join(ROOT, target)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), 'wb') as f:
        f.write(data)


def main():
    hello = message(12, b'PC1;x')
    write('fuzz_command', 'hello-header', hello)
    write('fuzz_command', 'blind-packet', datagram(7, 'BPacket'))
    write('fuzz_command', 'bad-version', header(12, version=2))
    write('fuzz_command', 'bad-signature', header(12, signature=0xAB))
    write('fuzz_command', 'short', hello[:50])

    write('fuzz_messagereader', 'hello-whole', b'\x3f' + hello)
    write('fuzz_messagereader', 'hello-bytewise', b'\x00' + hello)
    write('fuzz_messagereader', 'hello-and-report', b'\x07' + hello + message(14, b'done'))
    write('fuzz_messagereader', 'three-messages',
          b'\x10' + message(12, b'a') + message(15, b'<document/>') + message(8))
    write('fuzz_messagereader', 'file-payload', b'\x05' + message(9, bytes(range(256))))
    write('fuzz_messagereader', 'refused-type', b'\x01' + message(7, b'x'))
    write('fuzz_messagereader', 'negative-length', b'\x01' + header(12, length=-5))
    write('fuzz_messagereader', 'huge-length', b'\x01' + header(12, length=0x7fffffff))

    inventory = (b'<?xml version="1.0" encoding="UTF-8"?><document><hardware>'
                 b'<pcName>PC1</pcName><operatingsystem><caption>Debian</caption>'
                 b'</operatingsystem></hardware><users><user><Name>ann</Name></user></users>'
                 b'</document>')
    write('fuzz_documentguard', 'inventory', inventory)
    write('fuzz_documentguard', 'alarms',
          b'<document><alarms><cpu><Usage>97</Usage></cpu></alarms></document>')
    write('fuzz_documentguard', 'dtd',
          b'<!DOCTYPE d [<!ENTITY a "aaaa">]><document>&a;</document>')
    write('fuzz_documentguard', 'deep', b'<a>' * 70 + b'</a>' * 70)
    write('fuzz_documentguard', 'malformed', b'<document><hardware></document>')
    write('fuzz_documentguard', 'blank', b' \r\n\t')
    write('fuzz_documentguard', 'latin1', '<document><n>Müller</n></document>'.encode('latin-1'))

    write('fuzz_serverini', 'server-ini',
          b'[Database]\ndbServer=127.0.0.1\ndbUsername=kelvarix\ndbPassword=a=b\n'
          b'dbName=zvndb\ndbType=QPSQL\n[Ports]\nServerManagerPort=6717\nServerAgentPort=70000\n'
          b'WebSocketPort=-1\nMaxConnectionsPerAddress=3\ndbPort\n')
    write('fuzz_agentini', 'agent-ini',
          b'ServerAddress=127.0.0.1\nServerPort=6720\nAgentPort=6722\nPollServer=1\n'
          b'TimerPeriod=999999999999\n')
    write('fuzz_agentini', 'agent-key', b'UUID=42\nUUID=x\nUUID=-1')
    return 0


if __name__ == '__main__':
    sys.exit(main())
