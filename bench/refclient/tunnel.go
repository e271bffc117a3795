package main

import (
	"crypto/subtle"
	"fmt"
	"io"
	"log"
	"net"
	"sync"

	"github.com/gorilla/websocket"
	"golang.org/x/crypto/ssh"
)

const (
	protocolVersion = "revurur-o0.1"
	clientVersion   = "SSH-" + protocolVersion + "-client"
	channelType     = "revivod-eduziri"
	// wsBufferSize is the WebSocket read and write buffer (bytes), which also
	// caps the frame size of every message written.
	wsBufferSize = 1024
	// copyBufferSize is each direction's copy buffer per connection (bytes).
	copyBufferSize = 32 * 1024
)

// dialTunnel opens the session's WebSocket and runs the SSH handshake over it.
// With an empty fingerprint any host key is accepted.
func dialTunnel(svc service, sessionID, fingerprint string) (*ssh.Client, error) {
	dialer := websocket.Dialer{
		ReadBufferSize:  wsBufferSize,
		WriteBufferSize: wsBufferSize,
		Subprotocols:    []string{protocolVersion},
	}
	url := svc.tunnelURL(sessionID)
	ws, _, err := dialer.Dial(url, svc.headers())
	if err != nil {
		return nil, fmt.Errorf("dialing %s: %w", url, err)
	}
	conn := &wsConn{ws: ws}
	config := &ssh.ClientConfig{
		Auth:            []ssh.AuthMethod{ssh.Password("")},
		ClientVersion:   clientVersion,
		HostKeyCallback: hostKeyCheck(fingerprint),
	}
	c, chans, reqs, err := ssh.NewClientConn(conn, url, config)
	if err != nil {
		conn.Close()
		return nil, fmt.Errorf("SSH handshake: %w", err)
	}
	return ssh.NewClient(c, chans, reqs), nil
}

// hostKeyCheck pins the server's key to a SHA256 fingerprint when one is given.
func hostKeyCheck(fingerprint string) ssh.HostKeyCallback {
	if fingerprint == "" {
		return ssh.InsecureIgnoreHostKey()
	}
	return func(_ string, _ net.Addr, key ssh.PublicKey) error {
		got := ssh.FingerprintSHA256(key)
		if subtle.ConstantTimeCompare([]byte(got), []byte(fingerprint)) != 1 {
			return fmt.Errorf("host key %s does not match %s", got, fingerprint)
		}
		return nil
	}
}

// serveLocal carries every connection accepted on ln over a channel of its own.
func serveLocal(ln net.Listener, client *ssh.Client) error {
	for {
		local, err := ln.Accept()
		if err != nil {
			return err
		}
		go carry(local, client)
	}
}

func carry(local net.Conn, client *ssh.Client) {
	ch, reqs, err := client.OpenChannel(channelType, nil)
	if err != nil {
		log.Printf("refclient: opening channel: %v", err)
		local.Close()
		return
	}
	go ssh.DiscardRequests(reqs)
	join(local, ch)
}

// join copies both ways and closes both ends as soon as either direction ends.
func join(local net.Conn, ch ssh.Channel) {
	var once sync.Once
	closeBoth := func() { local.Close(); ch.Close() }
	var wg sync.WaitGroup
	wg.Add(2)
	copyOne := func(dst io.Writer, src io.Reader) {
		defer wg.Done()
		io.CopyBuffer(dst, src, make([]byte, copyBufferSize))
		once.Do(closeBoth)
	}
	go copyOne(ch, readerOnly{local})
	go copyOne(writerOnly{local}, ch)
	wg.Wait()
}

// readerOnly and writerOnly keep io.CopyBuffer on the given buffer instead of
// the connection's own copy shortcuts.
type readerOnly struct{ io.Reader }
type writerOnly struct{ io.Writer }
