// Command forwarder relays every accepted TCP connection to a fixed target:
// the raw-TCP baseline of the benchmarks.
package main

import (
	"flag"
	"fmt"
	"io"
	"log"
	"net"
	"sync"
)

// bufferSize is each direction's copy buffer (bytes), the size the clients
// under comparison use too.
const bufferSize = 32 * 1024

func main() {
	listen := flag.String("listen", "127.0.0.1:0", "TCP address to listen on")
	target := flag.String("target", "", "host:port to forward to")
	flag.Parse()
	if *target == "" {
		log.Fatal("forwarder: -target is required")
	}

	ln, err := net.Listen("tcp", *listen)
	if err != nil {
		log.Fatalf("forwarder: %v", err)
	}
	fmt.Printf("PORT %d\n", ln.Addr().(*net.TCPAddr).Port)
	for {
		conn, err := ln.Accept()
		if err != nil {
			log.Fatalf("forwarder: accept: %v", err)
		}
		go forward(conn, *target)
	}
}

func forward(local net.Conn, target string) {
	remote, err := net.Dial("tcp", target)
	if err != nil {
		log.Printf("forwarder: %v", err)
		local.Close()
		return
	}
	join(local, remote)
}

// join copies both ways and closes both connections as soon as either
// direction ends.
func join(a, b net.Conn) {
	var once sync.Once
	closeBoth := func() { a.Close(); b.Close() }
	var wg sync.WaitGroup
	wg.Add(2)
	copyOne := func(dst, src net.Conn) {
		defer wg.Done()
		io.CopyBuffer(writerOnly{dst}, readerOnly{src}, make([]byte, bufferSize))
		once.Do(closeBoth)
	}
	go copyOne(a, b)
	go copyOne(b, a)
	wg.Wait()
}

// readerOnly and writerOnly keep io.CopyBuffer on the given buffer instead of
// the kernel splice path, so the baseline moves bytes the way the clients do.
type readerOnly struct{ io.Reader }
type writerOnly struct{ io.Writer }
