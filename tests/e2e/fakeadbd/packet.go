package main

import (
	"encoding/binary"
	"errors"
	"fmt"
	"io"
)

// Command words of the ADB transport, little-endian ASCII.
const (
	cmdCNXN = 0x4e584e43
	cmdAUTH = 0x48545541
	cmdOPEN = 0x4e45504f
	cmdOKAY = 0x59414b4f
	cmdCLSE = 0x45534c43
	cmdWRTE = 0x45545257
	cmdSTLS = 0x534c5453
)

const (
	headerSize = 24 // bytes: six little-endian 32-bit words
	// maxPayload is the largest payload this device accepts or sends (bytes).
	maxPayload = 256 * 1024
)

// packet is one ADB transport message: a header and its payload.
type packet struct {
	command uint32
	arg0    uint32
	arg1    uint32
	data    []byte
}

func checksum(data []byte) uint32 {
	var sum uint32
	for _, b := range data {
		sum += uint32(b)
	}
	return sum
}

// readPacket reads one message and checks its magic, length and, when the
// sender filled it in, its checksum (newer hosts may leave it zero).
func readPacket(r io.Reader) (packet, error) {
	var hdr [headerSize]byte
	if _, err := io.ReadFull(r, hdr[:]); err != nil {
		return packet{}, err
	}
	le := binary.LittleEndian
	p := packet{command: le.Uint32(hdr[0:]), arg0: le.Uint32(hdr[4:]), arg1: le.Uint32(hdr[8:])}
	length, check, magic := le.Uint32(hdr[12:]), le.Uint32(hdr[16:]), le.Uint32(hdr[20:])
	if magic != p.command^0xffffffff {
		return packet{}, fmt.Errorf("bad magic %#x for command %#x", magic, p.command)
	}
	if length > maxPayload {
		return packet{}, fmt.Errorf("payload of %d bytes exceeds %d", length, maxPayload)
	}
	p.data = make([]byte, length)
	if _, err := io.ReadFull(r, p.data); err != nil {
		return packet{}, err
	}
	if check != 0 && check != checksum(p.data) {
		return packet{}, errors.New("payload checksum mismatch")
	}
	return p, nil
}

// writePacket sends one message with its magic and checksum filled in.
func writePacket(w io.Writer, p packet) error {
	if len(p.data) > maxPayload {
		return fmt.Errorf("payload of %d bytes exceeds %d", len(p.data), maxPayload)
	}
	buf := make([]byte, headerSize+len(p.data))
	le := binary.LittleEndian
	le.PutUint32(buf[0:], p.command)
	le.PutUint32(buf[4:], p.arg0)
	le.PutUint32(buf[8:], p.arg1)
	le.PutUint32(buf[12:], uint32(len(p.data)))
	le.PutUint32(buf[16:], checksum(p.data))
	le.PutUint32(buf[20:], p.command^0xffffffff)
	copy(buf[headerSize:], p.data)
	_, err := w.Write(buf)
	return err
}
