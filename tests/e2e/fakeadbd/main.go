// Command fakeadbd is a simulated Android device: it speaks the ADB transport
// protocol on a TCP port, as a network-attached device does, and answers a
// few harmless shell commands without executing anything.
package main

import (
	"flag"
	"fmt"
	"log"
	"net"
	"os"
)

func main() {
	listen := flag.String("listen", "127.0.0.1:0", "TCP address to listen on")
	flag.BoolVar(&refuseKeys, "refuse-keys", false, "ask the host to authenticate and refuse every key, as a device whose user never accepts the prompt")
	flag.Parse()
	log.SetOutput(os.Stderr)

	ln, err := net.Listen("tcp", *listen)
	if err != nil {
		log.Fatalf("fakeadbd: %v", err)
	}
	fmt.Printf("PORT %d\n", ln.Addr().(*net.TCPAddr).Port)
	for {
		conn, err := ln.Accept()
		if err != nil {
			log.Fatalf("fakeadbd: accept: %v", err)
		}
		go serveDevice(conn)
	}
}
