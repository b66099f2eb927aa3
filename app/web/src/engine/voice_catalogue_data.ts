// The island's voice and typed commands, in catalogue order: the order of the
// models' command lines and of the answer schema's list of ids. What the user
// says and is asked is Portuguese; what the models read is English.

export interface PhraseEntry {
  text: string;
  slots: Readonly<Record<string, string>>;
}
export type Phrase = string | PhraseEntry;

export interface CommandSlot {
  name: string;
  hint: string;
  ask?: string;
}

export interface VoiceCommand {
  id: string;
  area: string;
  say: string;
  does: string;
  phrases?: readonly Phrase[];
  slots?: readonly CommandSlot[];
  tabs?: readonly string[];
  speaks?: true;
  confirms?: true;
}

export const VOICE_AREAS: readonly { id: string; name: string }[] = [
  { id: "email", name: "Email" },
  { id: "agenda", name: "Agenda" },
  { id: "lembretes", name: "Lembretes" },
  { id: "notas", name: "Notas" },
  { id: "noticias", name: "Notícias" },
  { id: "financas", name: "Finanças" },
  { id: "musica", name: "Música" },
  { id: "pomodoro", name: "Pomodoro" },
  { id: "claude", name: "Claude" },
  { id: "tovel", name: "Tovel" },
  { id: "mensagens", name: "WhatsApp e notificações" },
];

// The island views that tovel.openTab names; the first spoken name is the one the slot hint lists.
export const TAB_NAMES: readonly { view: string; names: readonly string[] }[] = [
  { view: "overview", names: ["visao geral", "inicio", "tela inicial", "principal"] },
  { view: "inbox", names: ["email", "emails", "e-mail", "caixa de entrada"] },
  { view: "calendar", names: ["agenda", "calendario"] },
  { view: "finance", names: ["financas", "financeiro", "dinheiro"] },
  { view: "pomodoro", names: ["pomodoro", "foco", "temporizador"] },
  { view: "reminders", names: ["lembretes", "lembrete", "tarefas", "tarefas do dia"] },
  { view: "notes", names: ["notas", "anotacoes", "bloco de notas", "caderno"] },
  { view: "news", names: ["noticias", "jornal", "manchetes"] },
  { view: "prompt", names: ["chat", "conversa", "perguntar"] },
  { view: "daily", names: ["resumo do dia", "resumo diario"] },
  { view: "recap", names: ["resumo da semana", "resumo semanal"] },
];

// The answer schema's slot names: the thirty, then the two the news commands declare.
export const SCHEMA_SLOTS: readonly string[] = [
  "pessoa", "mensagem", "assunto", "titulo", "data", "hora", "horaFim", "diaTodo", "local", "cartao",
  "busca", "tipo", "minha", "texto", "aba", "tema", "roupa", "app", "conta", "valor",
  "movimento", "descricao", "categoria", "contaOuCartao", "parcelas", "minutos", "antes", "cada", "ate", "nota",
  "topico", "posicao",
];

export const CONFIRM_WORDS: readonly string[] = [
  "confirma", "confirmar", "pode confirmar", "confirmado", "pode criar", "pode marcar", "pode fazer", "faz isso", "pode mandar ver",
];
export const CANCEL_WORDS: readonly string[] = ["cancela", "cancelar", "deixa pra lá", "esquece", "cancela isso"];

const ONLY_IF_SAID = ", only if said";
const day = (what: string): CommandSlot => ({ name: "data", hint: `${what}, YYYY-MM-DD${ONLY_IF_SAID}` });
const appSlot: CommandSlot = { name: "app", hint: `the app named ("whatsapp", "telegram", "teams")${ONLY_IF_SAID}` };
const topicSlot = (ask: string): CommandSlot => ({ name: "topico", hint: "the subject of the news, as said", ask });
const positionSlot: CommandSlot = { name: "posicao", hint: `the story's position as a number ("a segunda" is 2)${ONLY_IF_SAID}` };
const tabHint = `the tab: one of ${TAB_NAMES.map((t) => `"${t.names[0]}"`).join(", ")}`;

export const VOICE_COMMANDS: readonly VoiceCommand[] = [
  // email
  {
    id: "mail.open",
    area: "email",
    say: "abre o gmail",
    does: "Opens the inbox, or the Gmail or Outlook inbox when one is named.",
    phrases: [
      "abre o email",
      "abre os emails",
      "abre a caixa de entrada",
      { text: "abre o gmail", slots: { conta: "gmail" } },
      { text: "abre o outlook", slots: { conta: "outlook" } },
    ],
    slots: [{ name: "conta", hint: `"gmail" or "outlook"${ONLY_IF_SAID}` }],
    tabs: ["inbox", "overview"],
  },
  {
    id: "mail.unread",
    area: "email",
    say: "quantos emails não lidos eu tenho",
    does: "Says how many unread emails there are in each account.",
    phrases: ["quantos emails não lidos eu tenho", "quantos emails eu tenho", "tenho email novo", "emails não lidos"],
    tabs: ["inbox", "overview"],
    speaks: true,
  },
  {
    id: "mail.latest",
    area: "email",
    say: "abre o último email",
    does: "Opens the newest email of the inbox.",
    phrases: ["abre o último email", "último email", "mostra o último email"],
    tabs: ["inbox"],
  },
  {
    id: "mail.compose",
    area: "email",
    say: "escreve um email para {pessoa} dizendo {mensagem}",
    does: 'Writes a new email (a draft the user checks and sends with a click). Also "envia/manda um email para … dizendo/falando que …": what comes after "dizendo", "falando" or "que" is the message.',
    slots: [
      { name: "pessoa", hint: 'who it goes to, as said: a name, a nickname ("mãe") or an address', ask: "Para quem?" },
      {
        name: "mensagem",
        hint: "the email's text: the user's own words, with correct punctuation and capitals; do not rewrite, add or translate anything, no greeting or signature unless said",
        ask: "O que você quer dizer?",
      },
      { name: "assunto", hint: "a short subject you suggest from the message (up to 6 words), in Portuguese" },
    ],
    tabs: ["inbox", "overview"],
  },
  {
    id: "mail.reply",
    area: "email",
    say: "responde dizendo {mensagem}",
    does: 'Replies to the email that is open. What comes after "dizendo", "falando" or "que" is the reply.',
    slots: [
      {
        name: "mensagem",
        hint: "the reply's text: the user's own words, with correct punctuation and capitals; do not rewrite, add or translate anything",
        ask: "O que você quer responder?",
      },
    ],
    tabs: ["inbox"],
  },
  {
    id: "mail.summary",
    area: "email",
    say: "resume meus emails da semana",
    does: "Sums up the emails of the last seven days in the chat.",
    phrases: ["resume meus emails", "resume meus emails da semana", "resumo dos emails"],
    tabs: ["inbox"],
  },
  {
    id: "mail.readAll",
    area: "email",
    say: "marca todos os emails como lidos",
    does: "Marks every unread email as read (asked first, done once the user confirms).",
    phrases: ["marca todos os emails como lidos", "marca todos como lidos"],
    tabs: ["inbox"],
    confirms: true,
  },
  // agenda
  {
    id: "calendar.create",
    area: "agenda",
    say: "cria um evento {título} {dia} às {hora}",
    does: 'Creates an event in Google Calendar (shown first, saved once the user confirms). "até {hora}", "em {local}" and "dia todo" may be said too. Also "marca/agenda um compromisso, uma reunião", even with nothing else said (the missing slots are asked): this is creating, not opening the agenda. Not "me lembra…" or "me avisa…": that is reminder.add.',
    slots: [
      { name: "titulo", hint: "the event's name, as said, with a capital first letter", ask: "Qual o nome do evento?" },
      { name: "data", hint: "the day, YYYY-MM-DD", ask: "Para que dia?" },
      { name: "hora", hint: "when it starts, HH:MM (24 h)", ask: "Que horas?" },
      { name: "horaFim", hint: 'when it ends, HH:MM (24 h), only if said ("até as cinco")' },
      { name: "diaTodo", hint: '"sim" when it is said to last all day' },
      { name: "local", hint: 'where, only if said ("no escritório", "na clínica")' },
    ],
    tabs: ["calendar", "overview", "daily"],
    confirms: true,
  },
  {
    id: "calendar.day",
    area: "agenda",
    say: "o que eu tenho {dia}",
    does: 'Opens the agenda at a day ("o que eu tenho amanhã", "minha agenda de sexta").',
    slots: [{ name: "data", hint: "the day, YYYY-MM-DD", ask: "Que dia?" }],
    tabs: ["calendar", "daily"],
  },
  {
    id: "calendar.open",
    area: "agenda",
    say: "abre a agenda",
    does: "Opens the agenda tab.",
    phrases: ["abre a agenda", "abre o calendário", "mostra a agenda"],
    tabs: ["calendar", "overview"],
  },
  {
    id: "calendar.daily",
    area: "agenda",
    say: "mostra o resumo do dia",
    does: "Shows the daily summary: the day's events, reminders, mail and money.",
    phrases: ["mostra o resumo do dia", "resumo do dia", "como está o meu dia"],
    tabs: ["daily", "overview"],
  },
  // lembretes
  {
    id: "reminder.add",
    area: "lembretes",
    say: "me lembra de {título} às {hora}",
    does: 'Adds a reminder ("me lembra…", "me avisa…"), at a time or after some minutes ("daqui a 20 minutos"), once or repeating ("todo dia").',
    slots: [
      { name: "titulo", hint: "what to remind of, as said, with a capital first letter", ask: "Do que eu te lembro?" },
      { name: "hora", hint: "when, HH:MM (24 h)" },
      { name: "minutos", hint: 'in how many minutes, a number, only if said ("daqui a 20 minutos")' },
      day("the day"),
      { name: "antes", hint: `how many minutes of warning ahead, a number${ONLY_IF_SAID}` },
      { name: "cada", hint: `how it repeats ("todo dia", "toda segunda")${ONLY_IF_SAID}` },
      { name: "ate", hint: `until when it repeats, YYYY-MM-DD${ONLY_IF_SAID}` },
    ],
    tabs: ["reminders", "overview"],
  },
  {
    id: "reminder.list",
    area: "lembretes",
    say: "quais são meus lembretes",
    does: "Says the reminders that are still to come.",
    phrases: ["quais são meus lembretes", "meus lembretes", "o que eu tenho pra fazer"],
    tabs: ["reminders"],
    speaks: true,
  },
  // notas
  {
    id: "notes.add",
    area: "notas",
    say: "anota {texto} na {nota}",
    does: 'Adds a line to a note ("anota leite na lista do mercado", "coloca pão na lista").',
    slots: [
      { name: "texto", hint: "what to write down, as said", ask: "O que eu anoto?" },
      { name: "nota", hint: `the note's name as said ("lista do mercado")${ONLY_IF_SAID}` },
      { name: "aba", hint: `the notes tab named ("na aba trabalho")${ONLY_IF_SAID}` },
    ],
    tabs: ["notes", "overview"],
  },
  {
    id: "notes.create",
    area: "notas",
    say: "cria uma nota {título}",
    does: "Creates a new note with a name.",
    slots: [{ name: "titulo", hint: "the note's name, as said, with a capital first letter", ask: "Qual o nome da nota?" }],
    tabs: ["notes"],
  },
  {
    id: "notes.read",
    area: "notas",
    say: "lê a {nota}",
    does: 'Opens a note and reads it aloud ("o que falta na lista do mercado").',
    slots: [{ name: "nota", hint: "the note's name, as said", ask: "Qual nota?" }],
    tabs: ["notes"],
    speaks: true,
  },
  // noticias
  {
    id: "news.today",
    area: "noticias",
    say: "quais as notícias de hoje",
    does: "Opens the top stories and says the first three.",
    phrases: ["quais as notícias de hoje", "notícias de hoje", "o que está acontecendo", "manchetes"],
    tabs: ["news", "overview"],
    speaks: true,
  },
  {
    id: "news.topic",
    area: "noticias",
    say: "notícias sobre {tópico}",
    does: "Opens the news about a subject and says the first three.",
    slots: [topicSlot("Sobre o quê?")],
    tabs: ["news"],
    speaks: true,
  },
  {
    id: "news.read",
    area: "noticias",
    say: "lê a {posição} notícia",
    does: "Opens a story of the list (the one at the position said, or the current one) and reads its excerpt.",
    phrases: [
      "lê essa notícia",
      { text: "lê a primeira notícia", slots: { posicao: "1" } },
      { text: "lê a segunda notícia", slots: { posicao: "2" } },
      { text: "lê a terceira notícia", slots: { posicao: "3" } },
    ],
    slots: [positionSlot],
    tabs: ["news"],
    speaks: true,
  },
  {
    id: "news.summarize",
    area: "noticias",
    say: "resume essa notícia",
    does: "Says a short summary of a story (the one at the position said, or the current one).",
    phrases: ["resume essa notícia", "resume a notícia"],
    slots: [positionSlot],
    tabs: ["news"],
    speaks: true,
  },
  {
    id: "news.follow",
    area: "noticias",
    say: "acompanha as notícias sobre {tópico}",
    does: "Adds a subject to the followed news topics.",
    slots: [topicSlot("Qual assunto?")],
    tabs: ["news"],
  },
  {
    id: "news.unfollow",
    area: "noticias",
    say: "para de acompanhar {tópico}",
    does: "Removes a subject from the followed news topics.",
    slots: [topicSlot("Qual assunto?")],
    tabs: ["news"],
  },
  // financas
  {
    id: "finance.balance",
    area: "financas",
    say: "qual é o meu saldo",
    does: "Says the balance of the accounts, or of the one named.",
    phrases: ["qual é o meu saldo", "meu saldo", "quanto eu tenho no banco"],
    slots: [{ name: "contaOuCartao", hint: `the account named${ONLY_IF_SAID}` }],
    tabs: ["finance", "overview"],
    speaks: true,
  },
  {
    id: "finance.bill",
    area: "financas",
    say: "quanto está a fatura do {cartão}",
    does: "Says the current bill of a credit card.",
    phrases: ["quanto está a fatura", "minha fatura", "qual é a fatura do cartão"],
    slots: [{ name: "cartao", hint: `the card named ("nubank", "o roxinho")${ONLY_IF_SAID}` }],
    tabs: ["finance"],
    speaks: true,
  },
  {
    id: "finance.spending",
    area: "financas",
    say: "quanto eu gastei este mês",
    does: "Says the spending of this month, in all or in one category.",
    phrases: ["quanto eu gastei este mês", "meus gastos do mês"],
    slots: [{ name: "categoria", hint: `the category named ("mercado", "transporte")${ONLY_IF_SAID}` }],
    tabs: ["finance"],
    speaks: true,
  },
  {
    id: "finance.add",
    area: "financas",
    say: "gastei {valor} com {descrição}",
    does: 'Writes an expense or an income into the manual finance sheet (shown first, written once the user confirms): "gastei", "paguei", "comprei", "passei no cartão" are expenses; "recebi", "ganhei", "caiu" are income.',
    slots: [
      { name: "valor", hint: 'the amount in reais, digits with a dot before the cents ("50.90")', ask: "Qual o valor?" },
      { name: "movimento", hint: '"entrada" for money received, "saida" for money spent' },
      { name: "descricao", hint: "what it was, as said, with a capital first letter", ask: "Com o quê?" },
      { name: "categoria", hint: "a category you pick from what it was, in Portuguese" },
      { name: "contaOuCartao", hint: `the account or card used${ONLY_IF_SAID}` },
      { name: "parcelas", hint: `the number of instalments, a number ("em 3 vezes")${ONLY_IF_SAID}` },
      day("the day"),
    ],
    tabs: ["finance"],
    confirms: true,
  },
  {
    id: "finance.payBill",
    area: "financas",
    say: "paguei a fatura do {cartão}",
    does: "Records a paid credit-card bill in the manual finance sheet (shown first, written once the user confirms).",
    slots: [
      { name: "cartao", hint: `the card whose bill was paid${ONLY_IF_SAID}` },
      { name: "valor", hint: `the amount in reais, digits with a dot before the cents${ONLY_IF_SAID}` },
      { name: "contaOuCartao", hint: `the account it was paid from${ONLY_IF_SAID}` },
    ],
    tabs: ["finance"],
    confirms: true,
  },
  {
    id: "finance.open",
    area: "financas",
    say: "abre as finanças",
    does: "Opens the finance tab.",
    phrases: ["abre as finanças", "abre o financeiro"],
    tabs: ["finance", "overview"],
  },
  // musica
  {
    id: "music.next",
    area: "musica",
    say: "próxima música",
    does: "Skips to the next track of what is playing.",
    phrases: ["próxima música", "próxima", "pula a música", "pula essa"],
  },
  {
    id: "music.prev",
    area: "musica",
    say: "música anterior",
    does: "Goes back to the previous track.",
    phrases: ["música anterior", "volta a música", "anterior"],
  },
  {
    id: "music.pause",
    area: "musica",
    say: "pausa a música",
    does: "Pauses what is playing.",
    phrases: ["pausa a música", "pausa", "para a música"],
  },
  {
    id: "music.resume",
    area: "musica",
    say: "continua a música",
    does: "Plays again what was paused.",
    phrases: ["continua a música", "volta a tocar", "despausa"],
  },
  {
    id: "music.play",
    area: "musica",
    say: "toca {busca} no spotify",
    does: 'Searches Spotify and plays the result ("toca Djavan", "toca a minha playlist de treino").',
    slots: [
      { name: "busca", hint: "what to play, as said: a song, an artist, an album or a playlist", ask: "O que você quer ouvir?" },
      { name: "tipo", hint: `"track", "album", "artist" or "playlist"${ONLY_IF_SAID}` },
      { name: "minha", hint: '"sim" when the user says it is their own ("minha playlist")' },
    ],
    tabs: ["overview"],
  },
  {
    id: "music.volumeUp",
    area: "musica",
    say: "aumenta o volume",
    does: "Turns up the volume of the app that is playing.",
    phrases: ["aumenta o volume", "mais alto"],
  },
  {
    id: "music.volumeDown",
    area: "musica",
    say: "abaixa o volume",
    does: "Turns down the volume of the app that is playing.",
    phrases: ["abaixa o volume", "diminui o volume", "mais baixo"],
  },
  {
    id: "music.mute",
    area: "musica",
    say: "silencia a música",
    does: "Mutes the app that is playing.",
    phrases: ["silencia a música", "tira o som da música"],
  },
  {
    id: "music.shuffle",
    area: "musica",
    say: "modo aleatório",
    does: "Switches shuffle on or off in the player.",
    phrases: ["modo aleatório", "aleatório"],
  },
  {
    id: "music.repeat",
    area: "musica",
    say: "repete a música",
    does: "Switches repeat on or off in the player.",
    phrases: ["repete a música", "modo repetir"],
  },
  {
    id: "music.nowPlaying",
    area: "musica",
    say: "que música é essa",
    does: "Says what is playing now.",
    phrases: ["que música é essa", "o que está tocando", "qual é essa música"],
    tabs: ["overview"],
    speaks: true,
  },
  // pomodoro
  {
    id: "pomodoro.start",
    area: "pomodoro",
    say: "começa um pomodoro",
    does: 'Starts a Pomodoro focus, of the minutes said or the usual length ("hora de focar").',
    phrases: ["começa um pomodoro", "inicia o pomodoro", "hora de focar"],
    slots: [{ name: "minutos", hint: `the focus length in minutes, a number${ONLY_IF_SAID}` }],
    tabs: ["pomodoro", "overview"],
  },
  {
    id: "pomodoro.pause",
    area: "pomodoro",
    say: "pausa o pomodoro",
    does: "Pauses the Pomodoro timer.",
    phrases: ["pausa o pomodoro"],
    tabs: ["pomodoro"],
  },
  {
    id: "pomodoro.resume",
    area: "pomodoro",
    say: "continua o pomodoro",
    does: "Resumes the paused Pomodoro timer.",
    phrases: ["continua o pomodoro", "retoma o pomodoro"],
    tabs: ["pomodoro"],
  },
  {
    id: "pomodoro.skip",
    area: "pomodoro",
    say: "pula essa etapa do pomodoro",
    does: "Ends the current Pomodoro phase and goes to the next one.",
    phrases: ["pula essa etapa do pomodoro", "pula o pomodoro"],
    tabs: ["pomodoro"],
  },
  {
    id: "pomodoro.stop",
    area: "pomodoro",
    say: "para o pomodoro",
    does: "Stops the Pomodoro timer.",
    phrases: ["para o pomodoro", "encerra o pomodoro"],
    tabs: ["pomodoro"],
  },
  {
    id: "pomodoro.status",
    area: "pomodoro",
    say: "quanto falta do pomodoro",
    does: "Says the Pomodoro phase and the time left.",
    phrases: ["quanto falta do pomodoro", "quanto tempo falta"],
    tabs: ["pomodoro"],
    speaks: true,
  },
  // claude
  {
    id: "claude.ask",
    area: "claude",
    say: "pergunta {texto}",
    does: 'Asks the chat a question ("pergunta pro Claude…", "pesquisa…").',
    slots: [{ name: "texto", hint: "the question, in the user's words", ask: "O que você quer perguntar?" }],
    tabs: ["prompt"],
  },
  {
    id: "claude.newChat",
    area: "claude",
    say: "nova conversa",
    does: "Starts a new chat.",
    phrases: ["nova conversa", "novo chat", "começa uma conversa nova"],
    tabs: ["prompt"],
  },
  // tovel
  {
    id: "tovel.openTab",
    area: "tovel",
    say: "abre a aba {aba}",
    does: 'Opens one of the island\'s tabs ("abre as notícias", "vai para o pomodoro").',
    phrases: TAB_NAMES.map((t) => ({ text: `abre a aba ${t.names[0]}`, slots: { aba: t.names[0] } })),
    slots: [{ name: "aba", hint: tabHint, ask: "Qual aba?" }],
    tabs: ["overview"],
  },
  {
    id: "tovel.theme",
    area: "tovel",
    say: "muda para o tema {tema}",
    does: "Changes the island's look to the light, the dark or the Claude theme.",
    phrases: [
      { text: "tema claro", slots: { tema: "claro" } },
      { text: "tema escuro", slots: { tema: "escuro" } },
      { text: "tema claude", slots: { tema: "claude" } },
    ],
    slots: [{ name: "tema", hint: '"claro", "escuro" or "claude"', ask: "Qual tema: claro, escuro ou Claude?" }],
  },
  {
    id: "tovel.mute",
    area: "tovel",
    say: "desliga os sons",
    does: "Turns Tovel's own sounds off.",
    phrases: ["desliga os sons", "modo silencioso"],
  },
  {
    id: "tovel.unmute",
    area: "tovel",
    say: "liga os sons",
    does: "Turns Tovel's own sounds on.",
    phrases: ["liga os sons"],
  },
  {
    id: "tovel.weekRecap",
    area: "tovel",
    say: "mostra o resumo da semana",
    does: "Opens the weekly recap of the coding agent's work.",
    phrases: ["mostra o resumo da semana", "resumo da semana"],
  },
  {
    id: "tovel.help",
    area: "tovel",
    say: "o que você sabe fazer",
    does: "Shows the list of voice commands.",
    phrases: ["o que você sabe fazer", "ajuda", "quais são os comandos"],
    tabs: ["overview"],
  },
  {
    id: "tovel.close",
    area: "tovel",
    say: "fecha",
    does: "Closes (collapses) the island.",
    phrases: ["fecha", "fecha a ilha", "recolhe"],
  },
  // mensagens
  {
    id: "messages.count",
    area: "mensagens",
    say: "quantas mensagens eu tenho",
    does: "Says how many unread messages each app has (WhatsApp included), or the app named.",
    phrases: ["quantas mensagens eu tenho", "tenho mensagem nova"],
    slots: [appSlot],
    tabs: ["overview", "whatsapp"],
    speaks: true,
  },
  {
    id: "messages.senders",
    area: "mensagens",
    say: "quem me mandou mensagem",
    does: "Says who sent the unread messages, in each app or in the app named.",
    phrases: ["quem me mandou mensagem"],
    slots: [appSlot],
    tabs: ["overview", "whatsapp"],
    speaks: true,
  },
  {
    id: "whatsapp.send",
    area: "mensagens",
    say: "manda no whatsapp para {pessoa} dizendo {mensagem}",
    does: 'Opens a WhatsApp draft to a chat with the message (the user sends it). What comes after "dizendo", "falando" or "que" is the message.',
    slots: [
      { name: "pessoa", hint: "the person or group, as said", ask: "Para quem?" },
      { name: "mensagem", hint: "the message: the user's own words, with correct punctuation; do not rewrite, add or translate anything", ask: "O que você quer dizer?" },
    ],
    tabs: ["whatsapp"],
  },
  {
    id: "whatsapp.read",
    area: "mensagens",
    say: "lê as mensagens de {pessoa}",
    does: "Opens a WhatsApp chat and reads its unread messages aloud.",
    slots: [{ name: "pessoa", hint: "the person or group, as said", ask: "De quem?" }],
    tabs: ["whatsapp"],
    speaks: true,
  },
  {
    id: "priority.mark",
    area: "mensagens",
    say: "marca {pessoa} como prioridade",
    does: "Makes a person high priority: their messages and mail are announced even while Tovel is quiet.",
    slots: [{ name: "pessoa", hint: "the person, as said", ask: "Quem? Diga o nome da pessoa." }],
  },
  {
    id: "priority.unmark",
    area: "mensagens",
    say: "tira {pessoa} da prioridade",
    does: "Takes a person off high priority.",
    slots: [{ name: "pessoa", hint: "the person, as said", ask: "Quem? Diga o nome da pessoa." }],
  },
  {
    id: "priority.list",
    area: "mensagens",
    say: "quem são as pessoas importantes",
    does: "Opens the list of high-priority people in the settings.",
    phrases: ["quem são as pessoas importantes", "pessoas importantes"],
  },
  {
    id: "priority.unread",
    area: "mensagens",
    say: "tenho mensagem de alguém importante",
    does: "Says how many unread messages and emails came from high-priority people, and from whom.",
    phrases: ["tenho mensagem de alguém importante", "mensagens importantes"],
    tabs: ["overview"],
    speaks: true,
  },
];
