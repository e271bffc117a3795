package main

import (
	"bytes"
	"context"
	"crypto/tls"
	"net"
	"strconv"
	"strings"
	"sync"
)

// Go's HTTP server canonicalises header names and hides WebSocket frames, yet
// tests must see both exactly as the client sent them. Every accepted
// connection is therefore wrapped in a tap that watches the bytes the client
// sends: it cuts out each request head verbatim and, after a WebSocket
// upgrade, parses the frame headers (payloads are skipped, not copied).

const (
	maxHeadBytes      = 64 << 10 // a request head larger than this is not recorded
	maxFrameHeadBytes = 14       // 2 fixed bytes, 8 extended length bytes, 4 mask bytes
)

// rawHead is one request head as sent: the request line and the header lines.
type rawHead struct {
	requestLine string
	headers     []string
}

// frameStats are figures of the frames a client sent after the upgrade.
type frameStats struct {
	Frames       int64 `json:"frames"`
	MaxPayload   int64 `json:"max_payload"`
	PayloadBytes int64 `json:"payload_bytes"`
	Unmasked     int64 `json:"unmasked"`
	RsvSet       int64 `json:"rsv_set"`
	Opcodes      []int `json:"opcodes"`
	seen         [16]bool
}

type tapState int

const (
	tapHead   tapState = iota // collecting a request head
	tapBody                   // skipping a request body of known length
	tapFrames                 // parsing WebSocket frames
	tapBlind                  // lost track (chunked body, oversized head): stop watching
)

// tappedConn is a connection whose incoming bytes are watched by the tap.
type tappedConn struct {
	net.Conn

	mu        sync.Mutex
	state     tapState
	head      []byte
	bodyLeft  int64
	heads     []rawHead
	frameHead [maxFrameHeadBytes]byte
	frameHave int
	skipLeft  int64
	stats     frameStats
}

// Read reads from the connection and feeds what arrived to the tap.
func (c *tappedConn) Read(p []byte) (int, error) {
	n, err := c.Conn.Read(p)
	if n > 0 {
		c.mu.Lock()
		c.feed(p[:n])
		c.mu.Unlock()
	}
	return n, err
}

// takeHead removes and returns the oldest request head not yet claimed.
func (c *tappedConn) takeHead() (rawHead, bool) {
	c.mu.Lock()
	defer c.mu.Unlock()
	if len(c.heads) == 0 {
		return rawHead{}, false
	}
	h := c.heads[0]
	c.heads = c.heads[1:]
	return h, true
}

// frameFigures returns a copy of the frame statistics so far.
func (c *tappedConn) frameFigures() frameStats {
	c.mu.Lock()
	defer c.mu.Unlock()
	s := c.stats
	s.Opcodes = []int{}
	for op, seen := range s.seen {
		if seen {
			s.Opcodes = append(s.Opcodes, op)
		}
	}
	return s
}

func (c *tappedConn) feed(p []byte) {
	for len(p) > 0 {
		switch c.state {
		case tapHead:
			p = c.feedHead(p)
		case tapBody:
			n := int64(len(p))
			if n > c.bodyLeft {
				n = c.bodyLeft
			}
			c.bodyLeft -= n
			p = p[n:]
			if c.bodyLeft == 0 {
				c.state = tapHead
			}
		case tapFrames:
			p = c.feedFrames(p)
		case tapBlind:
			return
		}
	}
}

var headEnd = []byte("\r\n\r\n")

func (c *tappedConn) feedHead(p []byte) []byte {
	// The end marker may straddle two reads: search from a little before the
	// bytes that are new.
	from := len(c.head) - len(headEnd) + 1
	if from < 0 {
		from = 0
	}
	c.head = append(c.head, p...)
	i := bytes.Index(c.head[from:], headEnd)
	if i < 0 {
		if len(c.head) > maxHeadBytes {
			c.state = tapBlind
			c.head = nil
		}
		return nil
	}
	end := from + i + len(headEnd)
	rest := p[len(p)-(len(c.head)-end):]
	c.finishHead(string(c.head[:end-len(headEnd)]))
	c.head = nil
	return rest
}

func (c *tappedConn) finishHead(text string) {
	lines := strings.Split(text, "\r\n")
	h := rawHead{requestLine: lines[0], headers: lines[1:]}
	c.heads = append(c.heads, h)
	c.state = tapHead
	for _, line := range h.headers {
		name, value, ok := strings.Cut(line, ":")
		if !ok {
			continue
		}
		value = strings.TrimSpace(value)
		switch strings.ToLower(strings.TrimSpace(name)) {
		case "content-length":
			if n, err := strconv.ParseInt(value, 10, 64); err == nil && n > 0 {
				c.bodyLeft = n
				c.state = tapBody
			}
		case "transfer-encoding":
			c.state = tapBlind
		case "upgrade":
			if strings.EqualFold(value, "websocket") {
				c.state = tapFrames
			}
		}
		if c.state == tapBlind || c.state == tapFrames {
			return
		}
	}
}

func (c *tappedConn) feedFrames(p []byte) []byte {
	if c.skipLeft > 0 {
		n := int64(len(p))
		if n > c.skipLeft {
			n = c.skipLeft
		}
		c.skipLeft -= n
		return p[n:]
	}
	need := 2
	if c.frameHave >= 2 {
		need = frameHeadLen(c.frameHead[0:2])
	}
	for c.frameHave < need && len(p) > 0 {
		c.frameHead[c.frameHave] = p[0]
		c.frameHave++
		p = p[1:]
		if c.frameHave == 2 {
			need = frameHeadLen(c.frameHead[0:2])
		}
	}
	if c.frameHave < need {
		return p
	}
	c.countFrame(c.frameHead[:need])
	c.frameHave = 0
	return p
}

// frameHeadLen is the length of a frame header given its first two bytes.
func frameHeadLen(b []byte) int {
	n := 2
	switch b[1] & 0x7f {
	case 126:
		n += 2
	case 127:
		n += 8
	}
	if b[1]&0x80 != 0 {
		n += 4
	}
	return n
}

func (c *tappedConn) countFrame(h []byte) {
	length := int64(h[1] & 0x7f)
	switch length {
	case 126:
		length = int64(h[2])<<8 | int64(h[3])
	case 127:
		length = 0
		for _, b := range h[2:10] {
			length = length<<8 | int64(b)
		}
	}
	s := &c.stats
	s.Frames++
	s.PayloadBytes += length
	if length > s.MaxPayload {
		s.MaxPayload = length
	}
	if h[1]&0x80 == 0 {
		s.Unmasked++
	}
	if h[0]&0x70 != 0 {
		s.RsvSet++
	}
	s.seen[h[0]&0x0f] = true
	c.skipLeft = length
}

// tapListener hands out tapped connections, inside TLS when configured.
type tapListener struct {
	net.Listener
	tls *tls.Config
}

// Accept waits for the next client. The TLS handshake happens on the first
// read, on the connection's own goroutine, so a slow client blocks no one.
func (l *tapListener) Accept() (net.Conn, error) {
	raw, err := l.Listener.Accept()
	if err != nil {
		return nil, err
	}
	if l.tls != nil {
		return &tappedConn{Conn: tls.Server(raw, l.tls)}, nil
	}
	return &tappedConn{Conn: raw}, nil
}

type connKey struct{}

// withConn stores the tapped connection in a request's context.
func withConn(ctx context.Context, c net.Conn) context.Context {
	return context.WithValue(ctx, connKey{}, c)
}

// tapOf returns the tapped connection a request arrived on.
func tapOf(ctx context.Context) *tappedConn {
	c, _ := ctx.Value(connKey{}).(*tappedConn)
	return c
}
