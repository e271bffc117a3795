package main

import (
	"bufio"
	"crypto/rand"
	"fmt"
	"io"
	"log"
	"net"
	"strings"
)

const (
	// protocolVersion is the oldest transport version, the one every host
	// speaks; it keeps checksums on.
	protocolVersion = 0x01000000
	// banner announces no features, so hosts fall back to the plain shell
	// service whose output is the raw command output.
	banner = "device::ro.product.name=simulated;ro.product.model=Simulated_Device;ro.product.device=simulated;features="
)

// Types of an AUTH message's first argument.
const (
	authToken     = 1
	authSignature = 2
	authPublicKey = 3
)

// refuseKeys makes every device ask the host to authenticate and answer each
// signature with a new token: the host runs out of keys, offers its public key
// and lists the device as unauthorized, as when nobody accepts the prompt.
var refuseKeys bool

// stream is one open service: output waiting to be sent, one WRTE at a time,
// each acknowledged by the host before the next.
type stream struct {
	localID  uint32
	remoteID uint32
	pending  []string
}

// device serves one host connection.
type device struct {
	conn    net.Conn
	out     *bufio.Writer
	chunk   int // largest WRTE payload the host accepts, bytes
	nextID  uint32
	streams map[uint32]*stream
}

// serveDevice runs the transport on conn until the host goes away or breaks
// the protocol.
func serveDevice(conn net.Conn) {
	defer conn.Close()
	d := &device{conn: conn, out: bufio.NewWriter(conn), chunk: maxPayload, streams: map[uint32]*stream{}}
	if err := d.run(); err != nil && err != io.EOF {
		log.Printf("fakeadbd: %v: %v", conn.RemoteAddr(), err)
	}
}

func (d *device) send(p packet) error {
	return writePacket(d.out, p)
}

func (d *device) run() error {
	in := bufio.NewReader(d.conn)
	connected := false
	for {
		p, err := readPacket(in)
		if err != nil {
			return err
		}
		if !connected && p.command != cmdCNXN {
			return fmt.Errorf("command %#x before CNXN", p.command)
		}
		switch p.command {
		case cmdCNXN:
			connected = true
			if p.arg1 > 0 && int(p.arg1) < d.chunk {
				d.chunk = int(p.arg1)
			}
			if refuseKeys {
				err = d.sendToken()
			} else {
				err = d.send(packet{command: cmdCNXN, arg0: protocolVersion, arg1: maxPayload, data: []byte(banner)})
			}
		case cmdOPEN:
			err = d.open(p.arg0, strings.TrimRight(string(p.data), "\x00"))
		case cmdOKAY:
			err = d.acknowledged(p.arg1)
		case cmdWRTE:
			// Input to a stream is read and dropped; the host only needs the ack.
			if _, ok := d.streams[p.arg1]; ok {
				err = d.send(packet{command: cmdOKAY, arg0: p.arg1, arg1: p.arg0})
			}
		case cmdCLSE:
			delete(d.streams, p.arg1)
		case cmdAUTH:
			// Every signature is refused; a public key waits for a user who never comes.
			if refuseKeys && p.arg0 == authSignature {
				err = d.sendToken()
			}
		case cmdSTLS:
			// This device never asks for TLS, so the message is ignored.
		default:
			return fmt.Errorf("unknown command %#x", p.command)
		}
		if err == nil {
			err = d.out.Flush()
		}
		if err != nil {
			return err
		}
	}
}

// sendToken asks the host to sign a new random token.
func (d *device) sendToken() error {
	token := make([]byte, 20)
	if _, err := rand.Read(token); err != nil {
		return err
	}
	return d.send(packet{command: cmdAUTH, arg0: authToken, data: token})
}

// open starts a service for the host's stream remoteID; services other than
// shell are refused with a CLSE carrying local id 0.
func (d *device) open(remoteID uint32, service string) error {
	const shellPrefix = "shell:"
	if !strings.HasPrefix(service, shellPrefix) {
		log.Printf("fakeadbd: refusing service %q", service)
		return d.send(packet{command: cmdCLSE, arg0: 0, arg1: remoteID})
	}
	d.nextID++
	s := &stream{localID: d.nextID, remoteID: remoteID, pending: split(runShell(strings.TrimPrefix(service, shellPrefix)), d.chunk)}
	d.streams[s.localID] = s
	if err := d.send(packet{command: cmdOKAY, arg0: s.localID, arg1: remoteID}); err != nil {
		return err
	}
	return d.sendNext(s)
}

// acknowledged moves the stream on after the host took its last WRTE.
func (d *device) acknowledged(localID uint32) error {
	if s, ok := d.streams[localID]; ok {
		return d.sendNext(s)
	}
	return nil
}

// sendNext sends the next chunk of output, or closes the stream when all
// output has been sent.
func (d *device) sendNext(s *stream) error {
	if len(s.pending) == 0 {
		delete(d.streams, s.localID)
		return d.send(packet{command: cmdCLSE, arg0: s.localID, arg1: s.remoteID})
	}
	chunk := s.pending[0]
	s.pending = s.pending[1:]
	return d.send(packet{command: cmdWRTE, arg0: s.localID, arg1: s.remoteID, data: []byte(chunk)})
}

func split(text string, size int) []string {
	var parts []string
	for len(text) > size {
		parts = append(parts, text[:size])
		text = text[size:]
	}
	if text != "" {
		parts = append(parts, text)
	}
	return parts
}
