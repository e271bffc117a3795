package main

import (
	"encoding/json"
	"io"
	"net/http"
	"strconv"
	"strings"
	"sync"
	"time"

	"golang.org/x/crypto/ssh"
)

const (
	sessionPath  = "/connect/vezavevuveri/"
	tunnelSuffix = "/tunnel"
	maxBodyBytes = 1 << 20 // request bodies beyond this are cut in the record
)

// service answers the session API and the tunnel upgrade, and records both.
type service struct {
	opts    *options
	rec     *recorder
	hostKey ssh.Signer

	mu            sync.Mutex
	created       int
	tunnels       int
	sessions      map[string]string // session id -> platform ("android" or "ios")
	live          map[*tunnel]struct{}
	refuseTunnels bool
	denySessions  bool // every upgrade is answered 404, as for an unknown session
	holdCreations bool // creations are answered only after createHold
}

func newService(opts *options, rec *recorder, hostKey ssh.Signer) *service {
	return &service{opts: opts, rec: rec, hostKey: hostKey, sessions: map[string]string{},
		live: map[*tunnel]struct{}{}}
}

// ServeHTTP routes by method and path below the API prefix; anything else is
// recorded and answered 404.
func (s *service) ServeHTTP(w http.ResponseWriter, r *http.Request) {
	base := s.opts.prefix + sessionPath
	ok := strings.HasPrefix(r.URL.Path, base)
	rest := strings.TrimPrefix(r.URL.Path, base)
	switch {
	case r.Method == http.MethodPost && strings.HasPrefix(r.URL.Path, controlPrefix):
		s.control(w, r)
	case ok && r.Method == http.MethodPost && (rest == "android" || rest == "ios"):
		s.create(w, r, rest)
	case ok && r.Method == http.MethodGet && strings.HasSuffix(rest, tunnelSuffix):
		s.tunnel(w, r, strings.TrimSuffix(rest, tunnelSuffix))
	case ok && r.Method == http.MethodDelete:
		s.remove(w, r, rest)
	default:
		ev := s.requestEvent(r)
		ev["status"] = http.StatusNotFound
		s.rec.add("http", ev)
		http.NotFound(w, r)
	}
}

// requestEvent describes a request as it came over the wire: request line,
// header lines verbatim and in order, and the body.
func (s *service) requestEvent(r *http.Request) event {
	ev := event{"method": r.Method, "target": r.RequestURI}
	if c := tapOf(r.Context()); c != nil {
		if h, ok := c.takeHead(); ok {
			ev["request_line"] = h.requestLine
			ev["headers"] = h.headers
		}
	}
	body, err := io.ReadAll(io.LimitReader(r.Body, maxBodyBytes))
	if err != nil {
		ev["body_error"] = err.Error()
	}
	ev["body"] = string(body)
	return ev
}

func (s *service) create(w http.ResponseWriter, r *http.Request, platform string) {
	ev := s.requestEvent(r)
	ev["platform"] = platform
	s.mu.Lock()
	hold := s.holdCreations
	s.mu.Unlock()
	if hold {
		s.rec.add("create_held", event{})
		time.Sleep(createHold)
	}
	if s.opts.createDelay > 0 {
		s.rec.add("create_delayed", event{})
		time.Sleep(s.opts.createDelay)
	}
	if s.opts.hangCreate {
		ev["status"] = 0
		s.rec.add("http", ev)
		<-r.Context().Done()
		return
	}
	status := s.opts.createStatus
	var body []byte
	contentType := "application/json"
	switch {
	case s.opts.createBodyJSON != "":
		body = []byte(s.opts.createBodyJSON)
	case s.opts.createBody != "":
		body = []byte(s.opts.createBody)
		contentType = "text/plain; charset=utf-8"
	case status == http.StatusOK:
		body, _ = json.Marshal(s.nextSessionID())
	}
	// A 200 answer that carries a JSON string opens that session, so a test
	// may choose the id the client has to put into its URLs.
	var id string
	if status == http.StatusOK && json.Unmarshal(body, &id) == nil {
		s.mu.Lock()
		s.sessions[id] = platform
		s.mu.Unlock()
		ev["session"] = id
	}
	ev["status"] = status
	s.rec.add("http", ev)
	w.Header().Set("Content-Type", contentType)
	w.Header().Set("Content-Length", strconv.Itoa(len(body)))
	w.WriteHeader(status)
	w.Write(body)
}

func (s *service) nextSessionID() string {
	s.mu.Lock()
	defer s.mu.Unlock()
	s.created++
	return "s-" + strconv.Itoa(s.created)
}

// session returns the platform of a session and whether it exists.
func (s *service) session(id string) (string, bool) {
	s.mu.Lock()
	defer s.mu.Unlock()
	platform, ok := s.sessions[id]
	return platform, ok
}

func (s *service) remove(w http.ResponseWriter, r *http.Request, id string) {
	ev := s.requestEvent(r)
	ev["session"] = id
	_, known := s.session(id)
	ev["known"] = known
	if s.opts.hangDelete {
		ev["status"] = 0
		s.rec.add("http", ev)
		<-r.Context().Done()
		return
	}
	s.mu.Lock()
	delete(s.sessions, id)
	s.mu.Unlock()
	ev["status"] = s.opts.deleteStatus
	s.rec.add("http", ev)
	w.WriteHeader(s.opts.deleteStatus)
}
