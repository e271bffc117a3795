// Command fakeusbmuxd is a simulated usbmux daemon with one attached device.
// It listens on a Unix socket (-listen unix:/path) or a TCP address, prints
// "READY" once it accepts (preceded by "PORT <n>" for TCP), and removes its
// socket file on SIGINT or SIGTERM.
package main

import (
	"errors"
	"flag"
	"fmt"
	"log"
	"net"
	"os"
	"os/signal"
	"strings"
	"syscall"
)

const (
	defaultUDID = "00008030-SIMULATED0001"
	// socketMode lets every local tool connect, as the system daemon's socket does.
	socketMode = 0o777
)

func main() {
	listen := flag.String("listen", "127.0.0.1:0", "unix:/path or TCP host:port to listen on")
	udid := flag.String("udid", defaultUDID, "UDID of the simulated device")
	flag.Parse()

	ln, err := openListener(*listen)
	if err != nil {
		log.Fatalf("fakeusbmuxd: %v", err)
	}
	// The handler is in place before READY, so a signal sent right after it
	// still ends the daemon cleanly.
	signals := make(chan os.Signal, 1)
	signal.Notify(signals, syscall.SIGINT, syscall.SIGTERM)
	if tcp, ok := ln.Addr().(*net.TCPAddr); ok {
		fmt.Printf("PORT %d\n", tcp.Port)
	}
	fmt.Println("READY")

	go acceptLoop(ln, &daemon{udid: *udid})
	<-signals
	// Closing a Unix listener removes its socket file.
	ln.Close()
}

func acceptLoop(ln net.Listener, d *daemon) {
	for {
		conn, err := ln.Accept()
		if errors.Is(err, net.ErrClosed) {
			return
		}
		if err != nil {
			log.Fatalf("fakeusbmuxd: accept: %v", err)
		}
		go d.serve(conn)
	}
}

func openListener(address string) (net.Listener, error) {
	const unixPrefix = "unix:"
	if !strings.HasPrefix(address, unixPrefix) {
		return net.Listen("tcp", address)
	}
	path := strings.TrimPrefix(address, unixPrefix)
	ln, err := net.Listen("unix", path)
	if err != nil {
		return nil, err
	}
	if err := os.Chmod(path, socketMode); err != nil {
		ln.Close()
		return nil, err
	}
	return ln, nil
}
