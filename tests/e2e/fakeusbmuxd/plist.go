package main

import (
	"bytes"
	"encoding/base64"
	"encoding/xml"
	"errors"
	"fmt"
	"strconv"
	"strings"
)

// entry is one key of a dict; dicts keep their order so the output is stable.
type entry struct {
	key   string
	value interface{} // string, int, []byte, []entry (dict) or []interface{} (array)
}

const plistHead = `<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
`

// encodePlist writes dict as an XML property list.
func encodePlist(dict []entry) []byte {
	var b bytes.Buffer
	b.WriteString(plistHead)
	writeValue(&b, dict)
	b.WriteString("</plist>\n")
	return b.Bytes()
}

func writeValue(b *bytes.Buffer, v interface{}) {
	switch v := v.(type) {
	case string:
		b.WriteString("<string>")
		xml.EscapeText(b, []byte(v))
		b.WriteString("</string>")
	case int:
		fmt.Fprintf(b, "<integer>%d</integer>", v)
	case []byte:
		b.WriteString("<data>" + base64.StdEncoding.EncodeToString(v) + "</data>")
	case []entry:
		b.WriteString("<dict>")
		for _, e := range v {
			b.WriteString("<key>")
			xml.EscapeText(b, []byte(e.key))
			b.WriteString("</key>")
			writeValue(b, e.value)
		}
		b.WriteString("</dict>")
	case []interface{}:
		b.WriteString("<array>")
		for _, item := range v {
			writeValue(b, item)
		}
		b.WriteString("</array>")
	default:
		panic(fmt.Sprintf("plist: unsupported value %T", v))
	}
}

// decodePlistDict reads an XML property list whose root is a dict and returns
// its top-level scalar values as text; nested containers are skipped.
func decodePlistDict(data []byte) (map[string]string, error) {
	dec := xml.NewDecoder(bytes.NewReader(data))
	dec.Strict = false
	if err := seekElement(dec, "dict"); err != nil {
		return nil, err
	}
	out := map[string]string{}
	for {
		tok, err := dec.Token()
		if err != nil {
			return nil, err
		}
		switch t := tok.(type) {
		case xml.EndElement:
			return out, nil // the root dict ended
		case xml.StartElement:
			if t.Name.Local != "key" {
				return nil, fmt.Errorf("plist: <%s> where a key belongs", t.Name.Local)
			}
			var key string
			if err := dec.DecodeElement(&key, &t); err != nil {
				return nil, err
			}
			value, err := scalarValue(dec)
			if err != nil {
				return nil, err
			}
			out[key] = value
		}
	}
}

func seekElement(dec *xml.Decoder, name string) error {
	for {
		tok, err := dec.Token()
		if err != nil {
			return fmt.Errorf("plist: no <%s>: %w", name, err)
		}
		if t, ok := tok.(xml.StartElement); ok {
			if t.Name.Local == name {
				return nil
			}
			if t.Name.Local != "plist" {
				return fmt.Errorf("plist: root is <%s>, not <%s>", t.Name.Local, name)
			}
		}
	}
}

// scalarValue reads the value element after a key; containers yield "".
func scalarValue(dec *xml.Decoder) (string, error) {
	for {
		tok, err := dec.Token()
		if err != nil {
			return "", err
		}
		t, ok := tok.(xml.StartElement)
		if !ok {
			continue
		}
		switch t.Name.Local {
		case "true", "false":
			return t.Name.Local, dec.Skip()
		case "dict", "array":
			return "", dec.Skip()
		case "string", "integer", "real", "data", "date":
			var text string
			if err := dec.DecodeElement(&text, &t); err != nil {
				return "", err
			}
			if t.Name.Local == "integer" {
				if _, err := strconv.ParseInt(strings.TrimSpace(text), 0, 64); err != nil {
					return "", fmt.Errorf("plist: bad integer %q", text)
				}
			}
			return text, nil
		default:
			return "", errors.New("plist: unknown element <" + t.Name.Local + ">")
		}
	}
}
