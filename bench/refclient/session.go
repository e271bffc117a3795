package main

import (
	"bytes"
	"encoding/json"
	"fmt"
	"io"
	"net/http"
	"strings"
)

const (
	sessionPath = "/connect/vezavevuveri/"
	tokenHeader = "Corvane.api-Token"
	// maxReplyBytes bounds how much of a reply body is read.
	maxReplyBytes = 1 << 20
)

// service reaches the session API below one base URL.
type service struct {
	base   string // http(s)://host:port/api/v1, without a trailing slash
	apiKey string
}

func (s service) headers() http.Header {
	h := http.Header{}
	h[tokenHeader] = []string{s.apiKey}
	h.Set("Content-Type", "application/json")
	return h
}

// createSession asks for a session on the device and returns its id.
func (s service) createSession(platform, deviceID string) (string, error) {
	body, err := json.Marshal(struct {
		DeviceID string `json:"deviceId"`
	}{deviceID})
	if err != nil {
		return "", err
	}
	req, err := http.NewRequest(http.MethodPost, s.base+sessionPath+platform, bytes.NewReader(body))
	if err != nil {
		return "", err
	}
	req.Header = s.headers()
	resp, err := http.DefaultClient.Do(req)
	if err != nil {
		return "", err
	}
	defer resp.Body.Close()
	reply, err := io.ReadAll(io.LimitReader(resp.Body, maxReplyBytes))
	if err != nil {
		return "", err
	}
	if resp.StatusCode != http.StatusOK {
		return "", fmt.Errorf("creating the session: %s: %s", resp.Status, strings.TrimSpace(string(reply)))
	}
	var id string
	if err := json.Unmarshal(reply, &id); err != nil {
		return "", fmt.Errorf("creating the session: reply is not a JSON string: %v", err)
	}
	return id, nil
}

// deleteSession ends the session; the reply is not examined.
func (s service) deleteSession(id string) error {
	req, err := http.NewRequest(http.MethodDelete, s.base+sessionPath+id, nil)
	if err != nil {
		return err
	}
	req.Header = s.headers()
	resp, err := http.DefaultClient.Do(req)
	if err != nil {
		return err
	}
	return resp.Body.Close()
}

// tunnelURL is the WebSocket address of the session's tunnel.
func (s service) tunnelURL(id string) string {
	u := s.base
	switch {
	case strings.HasPrefix(u, "https://"):
		u = "wss://" + strings.TrimPrefix(u, "https://")
	case strings.HasPrefix(u, "http://"):
		u = "ws://" + strings.TrimPrefix(u, "http://")
	}
	return u + sessionPath + id + "/tunnel"
}
