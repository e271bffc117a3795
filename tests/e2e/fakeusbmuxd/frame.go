package main

import (
	"encoding/binary"
	"fmt"
	"io"
)

const (
	frameHeaderSize = 16 // bytes: length, version, message type, tag
	frameVersion    = 1  // the plist-carrying protocol version
	messagePlist    = 8
	// maxFrame bounds one message, header included (bytes); usbmux messages
	// are small plists, so anything larger is a broken or hostile peer.
	maxFrame = 1 << 20
)

// frame is one usbmux message: its tag and plist payload.
type frame struct {
	tag     uint32
	payload []byte
}

// readFrame reads one message and refuses anything but a version 1 plist.
func readFrame(r io.Reader) (frame, error) {
	var hdr [frameHeaderSize]byte
	if _, err := io.ReadFull(r, hdr[:]); err != nil {
		return frame{}, err
	}
	le := binary.LittleEndian
	length, version, message := le.Uint32(hdr[0:]), le.Uint32(hdr[4:]), le.Uint32(hdr[8:])
	if length < frameHeaderSize || length > maxFrame {
		return frame{}, fmt.Errorf("bad message length %d", length)
	}
	if version != frameVersion || message != messagePlist {
		return frame{}, fmt.Errorf("unsupported version %d message type %d", version, message)
	}
	f := frame{tag: le.Uint32(hdr[12:]), payload: make([]byte, length-frameHeaderSize)}
	if _, err := io.ReadFull(r, f.payload); err != nil {
		return frame{}, err
	}
	return f, nil
}

// writeFrame sends one plist message with the given tag.
func writeFrame(w io.Writer, f frame) error {
	buf := make([]byte, frameHeaderSize+len(f.payload))
	le := binary.LittleEndian
	le.PutUint32(buf[0:], uint32(len(buf)))
	le.PutUint32(buf[4:], frameVersion)
	le.PutUint32(buf[8:], messagePlist)
	le.PutUint32(buf[12:], f.tag)
	copy(buf[frameHeaderSize:], f.payload)
	_, err := w.Write(buf)
	return err
}
