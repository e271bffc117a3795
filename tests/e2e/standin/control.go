package main

import (
	"net/http"
	"strings"
)

// controlPrefix marks the requests by which a test changes the service's
// behaviour while the client runs; they lie outside the API prefix.
const controlPrefix = "/standin/"

// control applies one action to the service and to its open tunnels:
//
//	drop             end the TCP connection of every open tunnel
//	silence          every open tunnel stops reading and writing; TCP stays open
//	forget-sessions  every session is forgotten: re-dials are answered 404
//	refuse-tunnels   later upgrades are answered 503
//
// Each action is recorded as a "control" event; an unknown one gets 404.
func (s *service) control(w http.ResponseWriter, r *http.Request) {
	action := strings.TrimPrefix(r.URL.Path, controlPrefix)
	s.mu.Lock()
	known := true
	switch action {
	case "drop":
		for t := range s.live {
			t.ws.UnderlyingConn().Close()
		}
	case "silence":
		for t := range s.live {
			t.silence()
		}
	case "forget-sessions":
		s.sessions = map[string]string{}
	case "refuse-tunnels":
		s.refuseTunnels = true
	default:
		known = false
	}
	s.mu.Unlock()
	s.rec.add("control", event{"action": action, "known": known})
	if !known {
		http.NotFound(w, r)
		return
	}
	w.WriteHeader(http.StatusOK)
}
