import { afterEach, describe, expect, test } from "vitest";
import { setCatalogLanguage } from "../../engine/i18n";
import { addressHint, classifyAddress } from "./hints";

afterEach(() => setCatalogLanguage("en"));

describe("what a typed address means", () => {
  test.each([
    ["", "local"],
    ["   ", "local"],
    ["localhost:11434", "local"],
    ["http://LOCALHOST:1234/v1", "local"],
    ["http://ai.localhost", "local"],
    ["127.0.0.1:1234", "local"],
    ["http://127.255.3.4", "local"],
    ["http://0.0.0.0:8080", "local"],
    ["http://[::1]:11434", "local"],
    ["http://[::]:11434", "local"],
    ["http://[::ffff:127.0.0.1]", "local"],
    ["http://[::ffff:7f00:1]", "local"],
    ["https://api.example.com/v1", "remote"],
    ["https://127.0.0.1.example.com", "remote"],
    ["192.168.1.5:1234", "plain"],
    ["http://localhost.example.com", "plain"],
    ["http://128.0.0.1", "plain"],
    ["ftp://127.0.0.1", "invalid"],
    ["http://user:pw@localhost", "invalid"],
    ["http://user@example.com", "invalid"],
    ["http://", "invalid"],
    ["http://exa mple.com", "invalid"],
  ])("%j is %s", (typed, kind) => {
    expect(classifyAddress(typed)).toBe(kind);
  });

  test.each([
    ["http://10.0.0.2:8000", false, "plain", "Este endereço é outra máquina, por http simples: o que você pergunta trafega sem criptografia."],
    ["http://10.0.0.2:8000", true, "warn", "Atenção: a chave seria enviada sem criptografia (http://) para outra máquina. Use https:// ou um servidor neste computador."],
    ["https://10.0.0.2:8000", true, "plain", "Este endereço é outra máquina: o que você pergunta é enviado para ela."],
    ["localhost", true, "plain", "Nada sai do seu PC: o servidor roda neste computador."],
    ["mailto:x", false, "err", "Não é um endereço http:// ou https:// válido."],
  ])("%j with a key %s: a %s hint", (typed, withKey, kind, text) => {
    setCatalogLanguage("pt-BR");
    expect(addressHint(typed, withKey)).toEqual({ kind, text });
  });
});
