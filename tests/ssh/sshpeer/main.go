// sshpeer is an SSH server for the client's tests, built on an independent
// implementation. It listens on 127.0.0.1, prints its port on stdout and
// serves every connection until killed.
//
// Per connection, once the client has authenticated, it sends a global
// request that wants a reply and opens a channel of its own; what the client
// answered is recorded. Channel types:
//   - "revivod-eduziri": accepted; sends a channel request that wants a reply
//     and some extended data, then echoes everything back until the client
//     closes the channel.
//   - "report": accepted; once every expected answer is in (or after a time
//     limit), writes them, one per line, and closes.
//   - "refuse-me": refused with "connect failed" and "refused on purpose".
//   - "hangup": refused, then the connection is dropped.
//   - anything else: refused as an unknown channel type.
package main

import (
	"crypto/ed25519"
	"crypto/rand"
	"flag"
	"fmt"
	"io"
	"log"
	"net"
	"os"
	"strings"
	"sync"
	"time"

	"golang.org/x/crypto/ssh"
)

// How long the report waits for the answers it should contain.
const reportWait = 10 * time.Second

// Extended data sent on every echo channel before echoing.
const extendedBytes = 70000

type recorder struct {
	mu      sync.Mutex
	entries []string
	// Answers still to come: one per echo channel, plus the global request and the server's open.
	expected int
	changed  chan struct{}
}

func newRecorder() *recorder { return &recorder{expected: 2, changed: make(chan struct{}, 1)} }

func (r *recorder) expect() {
	r.mu.Lock()
	r.expected++
	r.mu.Unlock()
}

func (r *recorder) add(entry string) {
	r.mu.Lock()
	r.entries = append(r.entries, entry)
	r.mu.Unlock()
	select {
	case r.changed <- struct{}{}:
	default:
	}
}

// wait returns the entries once all expected ones are in, or when time is up.
func (r *recorder) wait() []string {
	deadline := time.After(reportWait)
	for {
		r.mu.Lock()
		entries := append([]string(nil), r.entries...)
		complete := len(entries) >= r.expected
		r.mu.Unlock()
		if complete {
			return entries
		}
		select {
		case <-r.changed:
		case <-deadline:
			return entries
		}
	}
}

func main() {
	user := flag.String("user", "", "user name that may log in")
	password := flag.String("password", "pw", "password of that user")
	rekey := flag.Uint64("rekey", 0, "bytes after which the server starts a key exchange (0: default)")
	ciphers := flag.String("ciphers", "", "comma-separated ciphers to allow (empty: default)")
	kex := flag.String("kex", "", "comma-separated key exchanges to allow (empty: default)")
	flag.Parse()

	_, key, err := ed25519.GenerateKey(rand.Reader)
	if err != nil {
		log.Fatal(err)
	}
	signer, err := ssh.NewSignerFromKey(key)
	if err != nil {
		log.Fatal(err)
	}
	config := &ssh.ServerConfig{
		PasswordCallback: func(c ssh.ConnMetadata, pass []byte) (*ssh.Permissions, error) {
			if c.User() == *user && string(pass) == *password {
				return nil, nil
			}
			return nil, fmt.Errorf("wrong password")
		},
	}
	config.RekeyThreshold = *rekey
	if *ciphers != "" {
		config.Ciphers = strings.Split(*ciphers, ",")
	}
	if *kex != "" {
		config.KeyExchanges = strings.Split(*kex, ",")
	}
	config.AddHostKey(signer)

	ln, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		log.Fatal(err)
	}
	fmt.Println(ln.Addr().(*net.TCPAddr).Port)
	os.Stdout.Sync()
	for {
		nc, err := ln.Accept()
		if err != nil {
			log.Fatal(err)
		}
		go serve(nc, config)
	}
}

func serve(nc net.Conn, config *ssh.ServerConfig) {
	conn, chans, reqs, err := ssh.NewServerConn(nc, config)
	if err != nil {
		log.Printf("handshake: %v", err)
		return
	}
	defer conn.Close()
	go ssh.DiscardRequests(reqs)
	rec := newRecorder()
	// Both go out right after authentication, while no channel is open.
	go func() {
		ok, _, err := conn.SendRequest("keepalive@test", true, []byte("payload"))
		rec.add(fmt.Sprintf("global keepalive@test ok=%v err=%v", ok, err))
	}()
	go func() {
		ch, _, err := conn.OpenChannel("server-open@test", nil)
		if err != nil {
			rec.add("server open refused: " + err.Error())
			return
		}
		ch.Close()
		rec.add("server open accepted")
	}()
	for newCh := range chans {
		switch newCh.ChannelType() {
		case "revivod-eduziri":
			rec.expect()
			go echo(newCh, rec)
		case "report":
			go report(newCh, rec)
		case "refuse-me":
			newCh.Reject(ssh.ConnectionFailed, "refused on purpose")
		case "hangup":
			newCh.Reject(ssh.Prohibited, "hanging up")
			return
		default:
			newCh.Reject(ssh.UnknownChannelType, "unknown channel type")
		}
	}
}

func echo(newCh ssh.NewChannel, rec *recorder) {
	ch, reqs, err := newCh.Accept()
	if err != nil {
		return
	}
	go ssh.DiscardRequests(reqs)
	go func() {
		ok, err := ch.SendRequest("ping@test", true, nil)
		rec.add(fmt.Sprintf("channel ping@test ok=%v err=%v", ok, err))
	}()
	if _, err := ch.Stderr().Write(make([]byte, extendedBytes)); err != nil {
		return
	}
	io.Copy(ch, ch)
	ch.Close()
}

func report(newCh ssh.NewChannel, rec *recorder) {
	ch, reqs, err := newCh.Accept()
	if err != nil {
		return
	}
	go ssh.DiscardRequests(reqs)
	for _, entry := range rec.wait() {
		fmt.Fprintln(ch, entry)
	}
	ch.Close()
}
