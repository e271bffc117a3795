package main

import (
	"bufio"
	"io"
	"log"
	"net"
)

// Result numbers of the usbmux protocol.
const (
	resultOK                = 0
	resultBadCommand        = 1
	resultBadDevice         = 2
	resultConnectionRefused = 3
)

const (
	deviceID     = 1
	productID    = 0x12a8 // a phone's USB product id
	usbSpeedBits = 480000000
	buid         = "5C4B3A29-1807-4E6F-9D8C-7B6A59483726"
)

// daemon answers usbmux requests for one simulated, attached device.
type daemon struct {
	udid string
}

func (d *daemon) properties() []entry {
	return []entry{
		{"ConnectionSpeed", usbSpeedBits},
		{"ConnectionType", "USB"},
		{"DeviceID", deviceID},
		{"LocationID", 0},
		{"ProductID", productID},
		{"SerialNumber", d.udid},
	}
}

func (d *daemon) attached() []entry {
	return []entry{
		{"DeviceID", deviceID},
		{"MessageType", "Attached"},
		{"Properties", d.properties()},
	}
}

func result(number int) []entry {
	return []entry{{"MessageType", "Result"}, {"Number", number}}
}

// serve answers requests on conn until the client closes it.
func (d *daemon) serve(conn net.Conn) {
	defer conn.Close()
	in := bufio.NewReader(conn)
	for {
		req, err := readFrame(in)
		if err != nil {
			if err != io.EOF {
				log.Printf("fakeusbmuxd: %v", err)
			}
			return
		}
		fields, err := decodePlistDict(req.payload)
		if err != nil {
			log.Printf("fakeusbmuxd: %v", err)
			return
		}
		for _, reply := range d.answer(fields["MessageType"]) {
			if err := writeFrame(conn, frame{tag: reply.tag(req.tag), payload: encodePlist(reply.body)}); err != nil {
				log.Printf("fakeusbmuxd: %v", err)
				return
			}
		}
	}
}

// reply is one message sent back; notifications carry tag 0, answers the
// request's tag.
type reply struct {
	body         []entry
	notification bool
}

func (r reply) tag(requestTag uint32) uint32 {
	if r.notification {
		return 0
	}
	return requestTag
}

// answer returns the messages that answer one request, in order.
func (d *daemon) answer(messageType string) []reply {
	switch messageType {
	case "ListDevices":
		return []reply{{body: []entry{{"DeviceList", []interface{}{d.attached()}}}}}
	case "Listen":
		return []reply{{body: result(resultOK)}, {body: d.attached(), notification: true}}
	case "ReadBUID":
		return []reply{{body: []entry{{"BUID", buid}}}}
	case "ReadPairRecord":
		// The simulated device was never paired with this host.
		return []reply{{body: result(resultBadDevice)}}
	case "Connect":
		return []reply{{body: result(resultConnectionRefused)}}
	}
	log.Printf("fakeusbmuxd: unknown request %q", messageType)
	return []reply{{body: result(resultBadCommand)}}
}
