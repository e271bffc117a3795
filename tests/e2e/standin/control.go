package main

import (
	"net/http"
	"strings"
	"time"
)

// createHold is how long a creation waits after hold-creations: long enough
// for a test to interrupt the client meanwhile.
const createHold = 3 * time.Second

// controlPrefix marks the requests by which a test changes the service's
// behaviour while the client runs; they lie outside the API prefix.
const controlPrefix = "/standin/"

// control applies one action to the service and to its open tunnels:
//
//	drop             end the TCP connection of every open tunnel
//	silence          every open tunnel stops reading and writing; TCP stays open
//	forget-sessions  every session is forgotten: re-dials are answered 404
//	refuse-tunnels   later upgrades are answered 503
//	deny-sessions    later upgrades are answered 404, whatever the session
//	hold-creations   later creations are answered createHold after they
//	                 arrive, with a "create_held" event on arrival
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
	case "deny-sessions":
		s.denySessions = true
	case "hold-creations":
		s.holdCreations = true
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
