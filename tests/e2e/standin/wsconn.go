package main

import (
	"io"
	"net"
	"sync"
	"time"

	"github.com/gorilla/websocket"
)

const maxVersionLineBytes = 255 // an SSH version line is at most this long, CR LF included

// wsNetConn presents a WebSocket as a byte stream for the SSH server: reads
// run through the messages one after another, whatever their boundaries and
// type; each write goes out as one message.
type wsNetConn struct {
	ws       *websocket.Conn
	sendType int
	reader   io.Reader

	// The first line the client sends is its SSH version; it is reported as
	// soon as it is complete, before the handshake goes on.
	versionLine []byte
	versionDone bool
	onVersion   func(line string, complete bool)

	writeMu sync.Mutex

	// Once closed, reads and writes block for good and the data is dropped.
	silenced <-chan struct{}
}

// hang blocks for good once the connection has gone silent.
func (c *wsNetConn) hang() {
	if c.silenced == nil {
		return
	}
	select {
	case <-c.silenced:
		select {}
	default:
	}
}

// newWSNetConn wraps ws; text selects text messages for what is sent;
// onVersion receives the client's first line once it ends or is too long.
func newWSNetConn(ws *websocket.Conn, text bool, onVersion func(string, bool)) *wsNetConn {
	c := &wsNetConn{ws: ws, sendType: websocket.BinaryMessage, onVersion: onVersion}
	if text {
		c.sendType = websocket.TextMessage
	}
	return c
}

// Read returns bytes of the current message, moving on to the next message
// when it is used up; an empty message yields nothing and is skipped.
func (c *wsNetConn) Read(p []byte) (int, error) {
	for {
		if c.reader == nil {
			_, r, err := c.ws.NextReader()
			if err != nil {
				return 0, err
			}
			c.reader = r
		}
		n, err := c.reader.Read(p)
		c.hang()
		if err == io.EOF {
			c.reader = nil
			err = nil
			if n == 0 && len(p) > 0 {
				continue
			}
		}
		if !c.versionDone && n > 0 {
			c.noteVersion(p[:n])
		}
		return n, err
	}
}

func (c *wsNetConn) noteVersion(p []byte) {
	for _, b := range p {
		if b == '\n' || len(c.versionLine) >= maxVersionLineBytes {
			c.versionDone = true
			c.onVersion(c.clientVersion(), b == '\n')
			return
		}
		c.versionLine = append(c.versionLine, b)
	}
}

// clientVersion returns what the client sent of its first line, without CR.
func (c *wsNetConn) clientVersion() string {
	line := c.versionLine
	if n := len(line); n > 0 && line[n-1] == '\r' {
		line = line[:n-1]
	}
	return string(line)
}

// Write sends p as one message.
func (c *wsNetConn) Write(p []byte) (int, error) {
	c.hang()
	c.writeMu.Lock()
	defer c.writeMu.Unlock()
	if err := c.ws.WriteMessage(c.sendType, p); err != nil {
		return 0, err
	}
	return len(p), nil
}

// Close drops the network connection without a close frame.
func (c *wsNetConn) Close() error { return c.ws.Close() }

func (c *wsNetConn) LocalAddr() net.Addr  { return c.ws.LocalAddr() }
func (c *wsNetConn) RemoteAddr() net.Addr { return c.ws.RemoteAddr() }

func (c *wsNetConn) SetDeadline(t time.Time) error {
	return c.ws.UnderlyingConn().SetDeadline(t)
}

func (c *wsNetConn) SetReadDeadline(t time.Time) error { return c.ws.SetReadDeadline(t) }

func (c *wsNetConn) SetWriteDeadline(t time.Time) error { return c.ws.SetWriteDeadline(t) }
