// Command refclient is the reference client of the benchmarks: the same data
// path as the program under test (session API, SSH over a WebSocket, one
// channel per local connection), built on Go's SSH and WebSocket libraries.
// It prints "PORT <n>" once its local port accepts, and deletes the session
// and exits 0 on SIGINT or SIGTERM.
package main

import (
	"flag"
	"fmt"
	"log"
	"net"
	"os"
	"os/signal"
	"strings"
	"syscall"
)

func main() {
	base := flag.String("server-base", "", "API base URL, e.g. http://127.0.0.1:8080/api/v1")
	device := flag.String("device", "", "device id")
	apiKey := flag.String("apikey", "", "API key")
	platform := flag.String("platform", "android", "android or ios")
	listen := flag.String("listen", "127.0.0.1:0", "local TCP address to accept connections on")
	fingerprint := flag.String("fingerprint", "", "SHA256 fingerprint the server's host key must have (any key when empty)")
	flag.Parse()
	if *base == "" || *device == "" {
		log.Fatal("refclient: -server-base and -device are required")
	}
	if *platform != "android" && *platform != "ios" {
		log.Fatalf("refclient: unknown platform %q", *platform)
	}

	svc := service{base: strings.TrimSuffix(*base, "/"), apiKey: *apiKey}
	id, err := svc.createSession(*platform, *device)
	if err != nil {
		log.Fatalf("refclient: %v", err)
	}
	// From here on the session exists, so every way out deletes it.
	fail := func(err error) {
		log.Printf("refclient: %v", err)
		svc.deleteSession(id)
		os.Exit(1)
	}
	signals := make(chan os.Signal, 1)
	signal.Notify(signals, syscall.SIGINT, syscall.SIGTERM)

	client, err := dialTunnel(svc, id, *fingerprint)
	if err != nil {
		fail(err)
	}
	ln, err := net.Listen("tcp", *listen)
	if err != nil {
		fail(err)
	}
	fmt.Printf("PORT %d\n", ln.Addr().(*net.TCPAddr).Port)

	ended := make(chan error, 2)
	go func() { ended <- fmt.Errorf("accepting: %w", serveLocal(ln, client)) }()
	go func() { ended <- fmt.Errorf("SSH connection ended: %v", client.Wait()) }()
	select {
	case err := <-ended:
		fail(err)
	case <-signals:
	}
	ln.Close()
	client.Close()
	if err := svc.deleteSession(id); err != nil {
		log.Printf("refclient: deleting the session: %v", err)
	}
	os.Exit(0)
}
