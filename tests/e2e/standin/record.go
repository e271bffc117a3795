package main

import (
	"encoding/json"
	"os"
	"sync"
	"time"
)

// recorder appends one JSON object per event to a file. Every event is written
// with a single write call so a reader never sees half a line, and nothing is
// buffered in the process, so a test may read the file at any moment.
type recorder struct {
	mu   sync.Mutex
	file *os.File
}

// openRecorder opens path for appending; an empty path gives a recorder that
// drops every event.
func openRecorder(path string) (*recorder, error) {
	if path == "" {
		return &recorder{}, nil
	}
	f, err := os.OpenFile(path, os.O_CREATE|os.O_WRONLY|os.O_APPEND, 0o644)
	if err != nil {
		return nil, err
	}
	return &recorder{file: f}, nil
}

// event is one record line; "event" names its kind, the other keys depend on it.
type event map[string]interface{}

// add writes ev with the name kind and the current time in milliseconds.
func (r *recorder) add(kind string, ev event) {
	if r.file == nil {
		return
	}
	ev["event"] = kind
	ev["time_ms"] = time.Now().UnixMilli()
	line, err := json.Marshal(ev)
	if err != nil {
		line, _ = json.Marshal(event{"event": "record_error", "error": err.Error()})
	}
	line = append(line, '\n')
	r.mu.Lock()
	defer r.mu.Unlock()
	r.file.Write(line)
}
