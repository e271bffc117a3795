package main

import (
	"crypto/tls"
	"io"
	"net"
	"net/http"
	"strconv"
	"sync"
	"time"

	"github.com/gorilla/websocket"
)

const (
	protocolLabel     = "revurur-o0.1"
	wsBufferBytes     = 256 << 10              // large buffers keep the stand-in off the benchmark's critical path
	frameReportPeriod = 100 * time.Millisecond // how often live frame figures are recorded
	pingSpacing       = 20 * time.Millisecond  // gap between the pings of -ws-pings
	controlWriteLimit = time.Second            // deadline for writing a control frame
	closeGrace        = 2 * time.Second        // wait for the client's close reply before dropping TCP
)

// tunnel is one upgraded WebSocket connection of a session.
type tunnel struct {
	svc      *service
	id       int
	session  string
	platform string
	ws       *websocket.Conn
	tap      *tappedConn

	reportMu   sync.Mutex
	lastReport frameStats

	silenceOnce sync.Once
	silenced    chan struct{} // closed when the tunnel goes silent
}

// silence makes the tunnel stop reading and writing for good, without closing
// its TCP connection: a link that died without a word.
func (t *tunnel) silence() {
	t.silenceOnce.Do(func() { close(t.silenced) })
}

// base returns the fields that tie an event to this tunnel.
func (t *tunnel) base() event {
	return event{"tunnel": t.id, "session": t.session}
}

func (s *service) tunnel(w http.ResponseWriter, r *http.Request, id string) {
	ev := s.requestEvent(r)
	ev["session"] = id
	offered := websocket.Subprotocols(r)
	if offered == nil {
		offered = []string{}
	}
	ev["subprotocols"] = offered
	platform, known := s.session(id)
	s.mu.Lock()
	refuse := s.refuseTunnels
	if s.denySessions {
		known = false
	}
	s.mu.Unlock()
	if refuse {
		ev["status"] = http.StatusServiceUnavailable
		s.rec.add("ws_upgrade", ev)
		http.Error(w, "tunnels refused by stand-in", http.StatusServiceUnavailable)
		return
	}
	if !known {
		ev["status"] = http.StatusNotFound
		s.rec.add("ws_upgrade", ev)
		http.Error(w, "no such session", http.StatusNotFound)
		return
	}
	s.mu.Lock()
	s.tunnels++
	t := &tunnel{svc: s, id: s.tunnels, session: id, platform: platform, tap: tapOf(r.Context()),
		silenced: make(chan struct{})}
	s.mu.Unlock()
	ev["tunnel"] = t.id
	ev["platform"] = platform

	upgrader := websocket.Upgrader{
		ReadBufferSize:  wsBufferBytes,
		WriteBufferSize: wsBufferBytes,
		Subprotocols:    []string{protocolLabel},
		CheckOrigin:     func(*http.Request) bool { return true },
	}
	ws, err := upgrader.Upgrade(w, r, nil)
	if err != nil {
		// The upgrader has answered with an error status of its own choice.
		ev["status"] = http.StatusBadRequest
		ev["error"] = err.Error()
		s.rec.add("ws_upgrade", ev)
		return
	}
	ev["status"] = http.StatusSwitchingProtocols
	s.rec.add("ws_upgrade", ev)
	t.ws = ws
	s.mu.Lock()
	s.live[t] = struct{}{}
	s.mu.Unlock()
	t.run()
	s.mu.Lock()
	delete(s.live, t)
	s.mu.Unlock()
}

// run carries the tunnel until its connection ends.
func (t *tunnel) run() {
	opts := t.svc.opts
	defer t.ws.Close()
	if opts.dropAfterUpgrade {
		dropTCP(t.ws.UnderlyingConn())
		t.end("dropped after upgrade")
		return
	}
	done := make(chan struct{})
	defer close(done)
	go t.reportFramesEvery(done)
	t.ws.SetPongHandler(func(payload string) error {
		ev := t.base()
		ev["payload"] = payload
		t.svc.rec.add("ws_pong", ev)
		return nil
	})
	t.ws.SetCloseHandler(func(code int, text string) error {
		ev := t.base()
		ev["code"] = code
		ev["text"] = text
		t.svc.rec.add("ws_close_received", ev)
		reply := websocket.FormatCloseMessage(code, "")
		t.ws.WriteControl(websocket.CloseMessage, reply, time.Now().Add(controlWriteLimit))
		return nil
	})
	if opts.wsPings > 0 {
		go t.ping(done)
	}
	if opts.wsCloseAfter > 0 {
		go t.closeAfter(opts.wsCloseAfter, done)
	}
	if opts.noSSH {
		t.end(t.discard())
		return
	}
	onVersion := func(line string, complete bool) { t.svc.recordVersion(t, line, complete) }
	nc := newWSNetConn(t.ws, opts.wsTextFrames, onVersion)
	nc.silenced = t.silenced
	t.end(t.svc.serveSSH(t, nc))
}

// dropTCP ends the TCP connection under c (below TLS, if any) with a FIN and
// reads until the client closes too. Closing at once would turn the FIN into
// a reset whenever client bytes were unread, so the client would see either
// end of stream or a reset depending on timing.
func dropTCP(c net.Conn) {
	if tapped, ok := c.(*tappedConn); ok {
		c = tapped.Conn
	}
	if tlsConn, ok := c.(*tls.Conn); ok {
		c = tlsConn.NetConn()
	}
	defer c.Close()
	tcp, ok := c.(*net.TCPConn)
	if !ok {
		return
	}
	tcp.CloseWrite()
	tcp.SetReadDeadline(time.Now().Add(closeGrace))
	io.Copy(io.Discard, tcp)
}

// discard reads and drops messages until the connection fails, returning why.
func (t *tunnel) discard() string {
	for {
		if _, _, err := t.ws.NextReader(); err != nil {
			return err.Error()
		}
	}
}

// end records the final frame figures and how the tunnel ended.
func (t *tunnel) end(reason string) {
	t.reportFrames(true)
	ev := t.base()
	ev["reason"] = reason
	t.svc.rec.add("ws_end", ev)
}

// reportFrames records the client's frame figures when they changed since the
// last report, or always when final.
func (t *tunnel) reportFrames(final bool) {
	if t.tap == nil {
		return
	}
	figures := t.tap.frameFigures()
	t.reportMu.Lock()
	changed := figures.Frames != t.lastReport.Frames
	t.lastReport = figures
	t.reportMu.Unlock()
	if !changed && !final {
		return
	}
	ev := t.base()
	ev["frames"] = figures.Frames
	ev["max_payload"] = figures.MaxPayload
	ev["payload_bytes"] = figures.PayloadBytes
	ev["unmasked"] = figures.Unmasked
	ev["rsv_set"] = figures.RsvSet
	ev["opcodes"] = figures.Opcodes
	ev["final"] = final
	t.svc.rec.add("ws_frames", ev)
}

func (t *tunnel) reportFramesEvery(done <-chan struct{}) {
	tick := time.NewTicker(frameReportPeriod)
	defer tick.Stop()
	for {
		select {
		case <-done:
			return
		case <-tick.C:
			t.reportFrames(false)
		}
	}
}

// ping sends the pings of -ws-pings with the payloads ping-1, ping-2, ...
func (t *tunnel) ping(done <-chan struct{}) {
	for i := 1; i <= t.svc.opts.wsPings; i++ {
		payload := "ping-" + strconv.Itoa(i)
		if err := t.ws.WriteControl(websocket.PingMessage, []byte(payload), time.Now().Add(controlWriteLimit)); err != nil {
			return
		}
		ev := t.base()
		ev["payload"] = payload
		t.svc.rec.add("ws_ping", ev)
		select {
		case <-done:
			return
		case <-time.After(pingSpacing):
		}
	}
}

// closeAfter sends a normal close frame after d and drops the connection if
// the client has not ended it within the grace period.
func (t *tunnel) closeAfter(d time.Duration, done <-chan struct{}) {
	select {
	case <-done:
		return
	case <-time.After(d):
	}
	msg := websocket.FormatCloseMessage(websocket.CloseNormalClosure, "")
	err := t.ws.WriteControl(websocket.CloseMessage, msg, time.Now().Add(controlWriteLimit))
	ev := t.base()
	if err != nil {
		ev["error"] = err.Error()
	}
	t.svc.rec.add("ws_close_sent", ev)
	select {
	case <-done:
	case <-time.After(closeGrace):
		t.ws.UnderlyingConn().Close()
	}
}
